#include "http/HttpServer.h"

#include <vector>

#include "http/HttpSession.h"

namespace kel {
using boost::asio::ip::tcp;

HttpServer::HttpServer(boost::asio::io_context& io, const ServerState& state, HttpSettings settings,
                       std::string version)
    : context_(std::make_shared<HttpContext>(io.get_executor(), state, std::move(settings), std::move(version))),
      acceptor_(io),
      pushTimer_(io),
      acceptRetry_(io) {}

HttpServer::~HttpServer() { Stop(); }

boost::system::error_code HttpServer::Listen() {
  boost::system::error_code ec;
  const tcp::endpoint endpoint(boost::asio::ip::make_address(context_->settings.bind, ec), context_->settings.port);
  if (!ec) acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    return ec;
  }
  Accept();
  pushDue_ = std::chrono::steady_clock::now();
  ArmPush();
  return {};
}

std::uint16_t HttpServer::Port() const {
  boost::system::error_code ec;
  if (!acceptor_.is_open()) return 0;
  const tcp::endpoint local = acceptor_.local_endpoint(ec);
  return ec ? 0 : local.port();
}

void HttpServer::Stop() {
  if (!context_->open) return;
  context_->open = false;
  context_->feed->Stop();
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  pushTimer_.cancel();
  acceptRetry_.cancel();
  std::vector<std::shared_ptr<HttpPeer>> peers;
  for (auto& [id, peer] : context_->peers) {
    if (auto alive = peer.lock()) peers.push_back(std::move(alive));
  }
  for (auto& peer : peers) peer->Close();
}

// Over the connection limit a client is closed at once: answering it would cost what the limit
// is there to save.
void HttpServer::Accept() {
  acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec == boost::asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
      // Out of descriptors and the like: give the system a moment rather than spin.
      acceptRetry_.expires_after(std::chrono::milliseconds(100));
      acceptRetry_.async_wait([this](boost::system::error_code wait) {
        if (!wait) Accept();
      });
      return;
    }
    if (context_->stats.connectionsOpen >= context_->settings.limits.maxConnections) {
      ++context_->stats.refusedConnections;
      socket.close(ec);
    } else {
      std::make_shared<HttpSession>(std::move(socket), context_)->Start();
    }
    Accept();
  });
}

// A fixed rhythm; how late each turn runs is the loop's lag, which the metrics page shows.
void HttpServer::ArmPush() {
  pushDue_ += kPushInterval;
  pushTimer_.expires_at(pushDue_);
  pushTimer_.async_wait([this](boost::system::error_code ec) {
    if (ec || !context_->open) return;
    const auto now = std::chrono::steady_clock::now();
    context_->stats.loopLagSeconds = std::chrono::duration<double>(now - pushDue_).count();
    // After a long stall, resume from now rather than firing every missed turn at once.
    if (now - pushDue_ > kPushInterval) pushDue_ = now;
    ArmPush();
    PushToLiveReaders();
  });
}

void HttpServer::PushToLiveReaders() {
  // A build slower than the push rhythm is waited for once, not once per missed turn. Stop()
  // drops this reader before the server goes, so `this` outlives it.
  if (context_->live.empty() || pushWaiting_) return;
  pushWaiting_ = true;
  context_->feed->Get([this](const StatusFeed::Snapshot& snapshot) {
    pushWaiting_ = false;
    std::vector<std::shared_ptr<HttpPeer>> readers;
    for (auto& [id, reader] : context_->live) {
      if (auto alive = reader.lock()) readers.push_back(std::move(alive));
    }
    for (auto& reader : readers) reader->Push(snapshot);
  });
}

}  // namespace kel
