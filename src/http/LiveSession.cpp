/*
 * Streams feed snapshots to one WebSocket reader. Start completes the handshake from the request
 * that HttpSession already read; OnAccepted registers the reader and asks for a first snapshot;
 * and Push queues later snapshots for a one-at-a-time Write. A read loop discards whatever the
 * client sends and closes on failure. Close and the destructor share the bookkeeping, and open_
 * makes liveReaders drop once per connection.
 */
#include "http/LiveSession.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/websocket/stream_base.hpp>

namespace kel {
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

LiveSession::LiveSession(beast::tcp_stream stream, std::shared_ptr<HttpContext> context)
    : ws_(std::move(stream)), context_(std::move(context)) {}

LiveSession::~LiveSession() {
  if (id_ == 0) return;
  context_->peers.erase(id_);
  context_->live.erase(id_);
  --context_->stats.connectionsOpen;
  // If open_ is still true, Close never ran, so the reader is still counted.
  if (open_) --context_->stats.liveReaders;
}

void LiveSession::Start(beast::http::request<beast::http::string_body> request) {
  id_ = context_->nextPeerId++;
  context_->peers.emplace(id_, weak_from_this());
  ++context_->stats.connectionsOpen;
  websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.idle_timeout = context_->settings.limits.liveIdleTimeout;
  timeouts.keep_alive_pings = true;
  ws_.set_option(timeouts);
  // Readers have nothing to say; what they send is read and dropped, in small pieces.
  ws_.read_message_max(4096);
  ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->OnAccepted(ec); });
}

void LiveSession::OnAccepted(beast::error_code ec) {
  if (ec || !context_->open) return Close();
  open_ = true;
  ++context_->stats.liveReaders;
  context_->live.emplace(id_, weak_from_this());
  ws_.text(true);
  context_->feed->Get([self = shared_from_this()](const StatusFeed::Snapshot& snapshot) { self->Push(snapshot); });
  Read();
}

void LiveSession::Read() {
  ws_.async_read(incoming_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) return self->Close();
    self->incoming_.clear();
    self->Read();
  });
}

void LiveSession::Push(const StatusFeed::Snapshot& snapshot) {
  if (!open_) return;
  // Example: with maxLiveQueued 2, a push that finds 3 queued, one of them being written, sees 2
  // waiting and closes the reader.
  const std::size_t waiting = queue_.size() - (writing_ ? 1 : 0);
  if (waiting >= context_->settings.limits.maxLiveQueued) {
    ++context_->stats.liveReadersDropped;
    return Close();
  }
  queue_.push_back(snapshot);
  if (!writing_) Write();
}

void LiveSession::Write() {
  writing_ = true;
  // The snapshot stays at the queue's front until the write ends, so the buffer stays valid
  // throughout.
  const std::string& text = *queue_.front();
  ws_.async_write(boost::asio::buffer(text), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->writing_ = false;
    self->queue_.pop_front();
    if (ec) return self->Close();
    if (!self->queue_.empty()) self->Write();
  });
}

// Closing the socket ends the pending read and write with an error; a WebSocket close
// handshake would wait on the very reader that is too slow.
void LiveSession::Close() {
  if (open_) {
    open_ = false;
    --context_->stats.liveReaders;
  }
  // Removing the reader from live stops further pushes. Close may run more than once, from both
  // the read handler and the write handler.
  context_->live.erase(id_);
  beast::get_lowest_layer(ws_).close();
}

}  // namespace kel
