#pragma once

#include <deque>
#include <memory>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "http/HttpContext.h"

namespace kel {

/// One reader of the live feed over WebSocket: gets the current snapshot at once, then each new
/// one as the server pushes it, one write in flight. A reader that falls more than
/// maxLiveQueued snapshots behind, or answers no ping, is closed: it cannot grow the server.
class LiveSession final : public HttpPeer, public std::enable_shared_from_this<LiveSession> {
 public:
  LiveSession(boost::beast::tcp_stream stream, std::shared_ptr<HttpContext> context);
  ~LiveSession() override;

  /// Completes the upgrade that `request` asked for.
  void Start(boost::beast::http::request<boost::beast::http::string_body> request);
  void Close() override;
  void Push(const StatusFeed::Snapshot& snapshot) override;

 private:
  void OnAccepted(boost::beast::error_code ec);
  void Read();
  void Write();

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer incoming_;
  std::shared_ptr<HttpContext> context_;
  std::uint64_t id_ = 0;
  std::deque<StatusFeed::Snapshot> queue_;  // front is being written when writing_
  bool writing_ = false;
  bool open_ = false;
};

}  // namespace kel
