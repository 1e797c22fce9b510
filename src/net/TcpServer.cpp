#include "net/TcpServer.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "net/SocketErrors.h"

namespace kel {

using asio::ip::tcp;

struct TcpServer::Connection {
  Connection(Handle h, std::string addr, tcp::socket s, std::size_t maxLine)
      : handle(h), address(std::move(addr)), socket(std::move(s)), framer(maxLine) {}

  Handle handle;
  std::string address;
  tcp::socket socket;
  Framer framer;
  std::string outbound;  // whole lines, CR LF included; bytes before `sent` are gone already
  std::size_t sent = 0;
  bool open = true;
  bool dirty = false;  // in the facility's list of connections to flush
  bool writeWaiting = false;
};

namespace {

std::string AddressText(const tcp::socket& socket) {
  ErrorCode ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return {};
  const asio::ip::address address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

std::int32_t CodeOf(const ErrorCode& ec) { return WsaCodeFromErrno(ec.value()); }

constexpr std::size_t kEagerFlush = 64 * 1024;

}  // namespace

TcpServer::TcpServer(asio::io_context& io, NetLimits limits)
    : io_(io), limits_(limits), acceptor_(io), acceptRetry_(io) {}

TcpServer::~TcpServer() { Stop(); }

ErrorCode TcpServer::Listen(std::uint16_t port) {
  ErrorCode ec;
  const tcp::endpoint endpoint(tcp::v4(), port);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    ErrorCode ignored;
    acceptor_.close(ignored);
    return ec;
  }
  Accept();
  return {};
}

std::uint16_t TcpServer::Port() const {
  ErrorCode ec;
  if (!acceptor_.is_open()) return 0;
  const tcp::endpoint local = acceptor_.local_endpoint(ec);
  return ec ? 0 : local.port();
}

void TcpServer::Stop() {
  ErrorCode ignored;
  acceptRetry_.cancel();
  acceptor_.close(ignored);
  for (auto& [handle, c] : connections_) {
    c->open = false;
    c->socket.close(ignored);
  }
  connections_.clear();
  dirty_.clear();
}

void TcpServer::Accept() {
  acceptor_.async_accept([this](ErrorCode ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!ec) {
      acceptFailing_ = false;
      RunThenFlush([&] { OnAccepted(std::move(socket)); });
      Accept();
      return;
    }
    // Out of descriptors and the like: say it once per burst and give the system a moment,
    // rather than spinning on an accept that keeps failing.
    if (!acceptFailing_) {
      std::int32_t code = CodeOf(ec);
      events_->ClientError(kNoHandle, std::string(), SocketErrorText(static_cast<int>(SocketEventKind::Accept), code));
    }
    acceptFailing_ = true;
    acceptRetry_.expires_after(std::chrono::milliseconds(100));
    acceptRetry_.async_wait([this](ErrorCode wait) {
      if (!wait) Accept();
    });
  });
}

void TcpServer::OnAccepted(tcp::socket socket) {
  ErrorCode ec;
  if (nextHandle_ == INT32_MAX) {
    socket.close(ec);  // every handle of this run is used up; never give one twice
    return;
  }
  socket.non_blocking(true, ec);
  socket.set_option(tcp::no_delay(true), ec);
  auto c = std::make_shared<Connection>(nextHandle_++, AddressText(socket), std::move(socket), limits_.maxLine);
  connections_.emplace(c->handle, c);
  ++counters_->accepted;
  events_->ClientConnect(c->handle, c->address);
  if (c->open) WaitRead(c);
}

// A wait for readability, then one read into the shared buffer. Re-arming the wait costs the
// reactor an epoll_ctl per read; an async_read_some would cost as much, a speculative receive
// that finds nothing (this Asio marks a socket drained only at end of stream), and a buffer
// per connection besides.
void TcpServer::WaitRead(const ConnectionPtr& c) {
  c->socket.async_wait(tcp::socket::wait_read, [this, c](ErrorCode ec) {
    if (!c->open || ec == asio::error::operation_aborted) return;
    RunThenFlush([&] {
      if (ec) return Fail(c, static_cast<int>(SocketEventKind::Receive), CodeOf(ec));
      ReadAvailable(c);
    });
  });
}

void TcpServer::ReadAvailable(const ConnectionPtr& c) {
  ErrorCode ec;
  const std::size_t n = c->socket.read_some(asio::buffer(readBuffer_), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return WaitRead(c);
  if (ec == asio::error::eof) {
    ++counters_->closedByPeer;
    return Close(c);
  }
  counters_->bytesIn += n;
  if (ec) return Fail(c, static_cast<int>(SocketEventKind::Receive), CodeOf(ec));
  // Once a handler has closed the connection, the rest of the read is dropped unseen.
  const bool withinLimit = c->framer.Feed(std::string_view(readBuffer_.data(), n), [&](std::string_view line) {
    if (c->open) events_->ClientLine(c->handle, c->address, line);
  });
  if (!withinLimit) return Fail(c, static_cast<int>(SocketEventKind::Receive), 10040);
  if (c->open) WaitRead(c);
}

// Runs one of the facility's own handlers, then writes what it queued: the lines leave together
// and after the handler, never inside the protocol's code. A handler that throws leaves its lines
// to a posted flush.
template <typename Body>
void TcpServer::RunThenFlush(Body&& body) {
  if (inHandler_) return body();
  inHandler_ = true;
  try {
    body();
    FlushDirty();
  } catch (...) {
    inHandler_ = false;
    if (!dirty_.empty()) PostFlush();
    throw;
  }
  inHandler_ = false;
}

void TcpServer::SendLine(Handle handle, std::string_view text) {
  const auto it = connections_.find(handle);
  if (it == connections_.end() || !it->second->open) return;
  const ConnectionPtr& c = it->second;
  c->outbound.append(text);
  c->outbound.append("\r\n");
  // A big burst (the administrator's lists of thousands of stations) goes to the system as it
  // grows, so that the limit judges what the peer has not taken, not the size of one burst.
  if (c->outbound.size() - c->sent > kEagerFlush && !c->writeWaiting) {
    const ConnectionPtr keep = c;  // the flush may close it and erase the map's reference
    Flush(keep);
    if (!keep->open) return;
  }
  const std::size_t backlog = c->outbound.size() - c->sent;
  if (backlog > counters_->largestBacklog) counters_->largestBacklog = backlog;
  if (backlog > limits_.maxOutbound) {
    const ConnectionPtr keep = c;
    return Fail(keep, static_cast<int>(SocketEventKind::Send), 10055);
  }
  MarkDirty(c);
}

// Sends from outside the facility's handlers (timers) get one posted flush for them all; from
// inside, the handler's end writes them.
void TcpServer::MarkDirty(const ConnectionPtr& c) {
  if (c->dirty || c->writeWaiting) return;
  c->dirty = true;
  dirty_.push_back(c);
  if (!inHandler_) PostFlush();
}

void TcpServer::PostFlush() {
  if (flushPosted_) return;
  flushPosted_ = true;
  asio::post(io_, [this] {
    flushPosted_ = false;
    RunThenFlush([] {});
  });
}

// A failed write runs the disconnect handling, which may queue lines for other connections:
// they join the list and are written in the same pass.
void TcpServer::FlushDirty() {
  for (std::size_t i = 0; i < dirty_.size(); ++i) {
    const ConnectionPtr c = std::move(dirty_[i]);
    c->dirty = false;
    if (c->open && !c->writeWaiting) Flush(c);
  }
  dirty_.clear();
}

void TcpServer::Flush(const ConnectionPtr& c) {
  const ErrorCode ec = WriteQueued(*c);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return WaitWrite(c);
  if (ec) return Fail(c, static_cast<int>(SocketEventKind::Send), CodeOf(ec));
  c->sent = 0;
  c->outbound.clear();
  if (c->outbound.capacity() > 16 * 1024) std::string().swap(c->outbound);
}

// Hands the system what it takes now; would_block when it took less than everything.
ErrorCode TcpServer::WriteQueued(Connection& c) {
  ErrorCode ec;
  while (c.sent < c.outbound.size() && !ec) {
    const std::size_t n = c.socket.write_some(asio::buffer(c.outbound.data() + c.sent, c.outbound.size() - c.sent), ec);
    c.sent += n;
    counters_->bytesOut += n;
  }
  return ec;
}

void TcpServer::WaitWrite(const ConnectionPtr& c) {
  if (c->sent > c->outbound.size() / 2) {
    c->outbound.erase(0, c->sent);
    c->sent = 0;
  }
  c->writeWaiting = true;
  c->socket.async_wait(tcp::socket::wait_write, [this, c](ErrorCode ec) {
    c->writeWaiting = false;
    if (!c->open || ec == asio::error::operation_aborted) return;
    RunThenFlush([&] {
      if (ec) return Fail(c, static_cast<int>(SocketEventKind::Send), CodeOf(ec));
      Flush(c);
    });
  });
}

void TcpServer::Fail(const ConnectionPtr& c, int kind, std::int32_t code) {
  if (!c->open) return;
  ++(code == 10055 ? counters_->closedBacklog : code == 10040 ? counters_->closedLongLine : counters_->closedByError);
  events_->ClientError(c->handle, c->address, SocketErrorText(kind, code));
  Close(c);
}

void TcpServer::CloseClient(Handle handle) {
  const auto it = connections_.find(handle);
  if (it == connections_.end() || !it->second->open) return;
  const ConnectionPtr c = it->second;
  ++counters_->closedByServer;
  // Best effort for what is queued (a refusal line, say), without waiting for the peer.
  WriteQueued(*c);
  Close(c);
}

// The disconnect event runs while handle and address can still be read, and before the socket
// goes; the object itself lives on until the last pending handler lets go of it.
void TcpServer::Close(const ConnectionPtr& c) {
  if (!c->open) return;
  c->open = false;
  events_->ClientDisconnect(c->handle, c->address);
  ErrorCode ec;
  // Unread input makes the system reset the connection and drop what we queued; read it away.
  std::array<char, 4096> drain;
  for (int i = 0; i < 16; ++i) {
    c->socket.read_some(asio::buffer(drain), ec);
    if (ec) break;
  }
  c->socket.shutdown(tcp::socket::shutdown_both, ec);
  c->socket.close(ec);
  connections_.erase(c->handle);
}

bool TcpServer::IsConnected(Handle handle) const {
  const auto it = connections_.find(handle);
  return it != connections_.end() && it->second->open;
}

std::string TcpServer::RemoteAddress(Handle handle) const {
  const auto it = connections_.find(handle);
  return it == connections_.end() ? std::string() : it->second->address;
}

}  // namespace kel
