/*
 * Serves one HTTP connection as a chain of asynchronous steps. Read arms a fresh bounded parser
 * and a timer; OnRead turns limit errors into refusals, checks the rate and dispatches; Answer
 * picks a body and Reply writes it; OnWritten then reads the next request, closes, or lingers
 * after a refusal. The response body is a non-owning span, so its bytes must outlive the write:
 * they sit in ownedBody_, in sharedBody_ (a held feed snapshot), or in static text and web assets.
 * A WebSocket upgrade on the live path moves the stream to a LiveSession and ends this chain.
 */
#include "http/HttpSession.h"

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "http/LiveSession.h"
#include "http/WebAssets.h"

namespace kel {
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

constexpr std::string_view kStatusPath = "/api/v1/status.json";
constexpr std::string_view kLivePath = "/api/v1/live";
constexpr std::string_view kMapConfigPath = "/api/v1/map.json";
constexpr std::string_view kMetricsPath = "/metrics";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kText = "text/plain; charset=utf-8";

std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

HttpSession::HttpSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<HttpContext> context)
    : stream_(std::move(socket)), context_(std::move(context)) {
  // The bucket starts full, so a new connection can burst at once.
  tokens_ = 2 * context_->settings.limits.requestsPerSecond;
}

HttpSession::~HttpSession() {
  // id_ stays 0 unless Start ran, so there is no registration to undo. On an upgrade, the
  // LiveSession counts itself before this object dies, so connectionsOpen stays at one for the
  // connection.
  if (id_ == 0) return;
  context_->peers.erase(id_);
  --context_->stats.connectionsOpen;
}

void HttpSession::Start() {
  // Must run once the object is owned by a shared_ptr, since it registers weak_from_this() and the
  // handlers capture shared_from_this().
  id_ = context_->nextPeerId++;
  context_->peers.emplace(id_, weak_from_this());
  ++context_->stats.connectionsOpen;
  lastRequest_ = std::chrono::steady_clock::now();
  Read();
}

void HttpSession::Close() {
  beast::error_code ignored;
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  stream_.close();
}

// A fresh parser per request, so the limits apply to each one; the timeout covers the whole
// request, so a client that trickles bytes is closed like one that sends nothing.
void HttpSession::Read() {
  const HttpLimits& limits = context_->settings.limits;
  // buffer_ is kept across requests, so bytes that a client pipelined after the previous request
  // are parsed next.
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(limits.maxHeaderBytes));
  parser_->body_limit(limits.maxBodyBytes);
  stream_.expires_after(limits.requestTimeout);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
}

void HttpSession::OnRead(beast::error_code ec) {
  if (ec == http::error::header_limit) return Refuse(http::status::request_header_fields_too_large);
  if (ec == http::error::body_limit) return Refuse(http::status::payload_too_large);
  if (ec == http::error::bad_method || ec == http::error::bad_target || ec == http::error::bad_version) {
    return Refuse(http::status::bad_request);
  }
  // Other errors, such as a timeout or the client closing, end the connection without an answer;
  // so does a request that arrives after the server stopped.
  if (ec || !context_->open) return Close();
  if (!WithinRate()) {
    ++context_->stats.rateLimited;
    return Refuse(http::status::too_many_requests);
  }
  ++context_->stats.requests;
  Request request = parser_->release();
  if (request.method() == http::verb::get && PathOf(request.target()) == kLivePath &&
      beast::websocket::is_upgrade(request)) {
    // The WebSocket stream applies its own timeouts. After the move, stream_ is empty, so this
    // session returns and dies when its last handler ends.
    stream_.expires_never();
    std::make_shared<LiveSession>(std::move(stream_), context_)->Start(std::move(request));
    return;
  }
  Answer(request);
}

// A token bucket: a steady rate with bursts of twice the rate.
bool HttpSession::WithinRate() {
  const double rate = context_->settings.limits.requestsPerSecond;
  const auto now = std::chrono::steady_clock::now();
  // Example: at 20 per second, a bucket at 0 regains 2 tokens after 0.1 s idle, and it never
  // exceeds 40.
  tokens_ = std::min(2 * rate, tokens_ + rate * std::chrono::duration<double>(now - lastRequest_).count());
  lastRequest_ = now;
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

void HttpSession::Answer(const Request& request) {
  const bool keepAlive = request.keep_alive();
  if (request.method() != http::verb::get) return Reply(http::status::method_not_allowed, kText, "only GET\n", keepAlive);
  const std::string_view path = PathOf(request.target());
  if (path == kStatusPath) {
    // Nothing is read meanwhile, so this session answers nothing else before the document.
    context_->feed->Get([self = shared_from_this(), keepAlive](const StatusFeed::Snapshot& snapshot) {
      // Holding the snapshot keeps the bytes the span body points at alive until OnWritten resets
      // it.
      self->sharedBody_ = snapshot;
      self->Reply(http::status::ok, kJson, *snapshot, keepAlive);
    });
    return;
  }
  if (path == kMetricsPath) {
    // The feed's counters are copied into stats just before rendering, so the page shows them as
    // of this request.
    context_->stats.feedBuilds = context_->feed->Builds();
    context_->stats.lastFeedBuildSeconds = context_->feed->LastBuildSeconds();
    context_->stats.longestFeedSliceSeconds = context_->feed->LongestSliceSeconds();
    ownedBody_ = MetricsText(context_->state, context_->stats);
    return Reply(http::status::ok, "text/plain; version=0.0.4; charset=utf-8", ownedBody_, keepAlive);
  }
  if (path == kMapConfigPath) {
    ownedBody_ = boost::json::serialize(boost::json::value{{"tiles", context_->settings.tiles}});
    return Reply(http::status::ok, kJson, ownedBody_, keepAlive);
  }
  if (path == kLivePath) return Reply(http::status::upgrade_required, kText, "a WebSocket endpoint\n", keepAlive);
  // The root path serves the index page.
  if (const WebAsset* asset = FindWebAsset(path == "/" ? "/index.html" : path)) {
    return Reply(http::status::ok, asset->contentType, asset->body, keepAlive);
  }
  Reply(http::status::not_found, kText, "not found\n", keepAlive);
}

void HttpSession::Reply(http::status status, std::string_view type, std::string_view body, bool keepAlive) {
  // 11 is HTTP/1.1; prepare_payload below sets Content-Length from the span.
  response_ = Response(status, 11);
  response_.set(http::field::content_type, type);
  response_.set(http::field::cache_control, "no-store");
  response_.set("X-Content-Type-Options", "nosniff");
  if (status == http::status::method_not_allowed) response_.set(http::field::allow, "GET");
  response_.body() = {body.data(), body.size()};
  response_.keep_alive(keepAlive);
  response_.prepare_payload();
  stream_.expires_after(context_->settings.limits.requestTimeout);
  http::async_write(stream_, response_, [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
    self->OnWritten(ec, keepAlive);
  });
}

// Answers a request that broke a limit, then closes: what follows it on the wire is not trusted.
void HttpSession::Refuse(http::status status) {
  closing_ = true;
  ownedBody_ = std::string(http::obsolete_reason(status)) + "\n";
  Reply(status, kText, ownedBody_, false);
}

void HttpSession::OnWritten(beast::error_code ec, bool keepAlive) {
  sharedBody_.reset();
  if (ec || !context_->open) return Close();
  // After a refusal, closing_ makes the connection drain and close instead of reading another
  // request.
  if (closing_) return Linger();
  if (!keepAlive) return Close();
  Read();
}

// Closing with unread requests in the socket would reset the connection and destroy the answer
// on its way; so end our side, then read and drop what the client still sends, for a bounded time.
void HttpSession::Linger() {
  beast::error_code ignored;
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  // Data read here lands in the same prepared space and is never committed, so it is dropped. Any
  // error, including the timer or the client's close, ends in Close.
  buffer_.clear();
  stream_.expires_after(std::chrono::seconds(2));
  stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) return self->Close();
    self->Linger();
  });
}

}  // namespace kel
