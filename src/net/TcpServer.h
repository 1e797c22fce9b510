#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/Connections.h"
#include "core/Counters.h"
#include "net/Framer.h"

namespace kel {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;

/// Bounds that keep one misbehaving client from growing the server without limit.
struct NetLimits {
  std::size_t maxLine = Framer::kDefaultMaxLine;
  /// Unsent bytes a connection may hold before it is closed as a failed send.
  std::size_t maxOutbound = 1024 * 1024;
};

/// The TCP facility: accepts clients on every local IPv4 address, frames what they send into
/// lines for `events`, and sends and closes by handle. Handles count up and are never reused.
class TcpServer final : public ConnectionFacility {
 public:
  explicit TcpServer(asio::io_context& io, NetLimits limits = {});
  ~TcpServer() override;

  /// Where connection events go; set before Listen.
  void SetEvents(ConnectionEvents& events) { events_ = &events; }
  /// Where the connection and byte counts go; the facility counts into its own until set.
  void SetCounters(ServerCounters& counters) { counters_ = &counters; }
  /// Listens on `port` (0: a free port chosen by the system); returns the failure, if any.
  ErrorCode Listen(std::uint16_t port);
  /// The port actually listened on, 0 when not listening.
  std::uint16_t Port() const;
  /// Stops listening and closes every connection without disconnect events.
  void Stop();

  /// A line that takes the backlog past maxOutbound fails the connection inside the call (error
  /// event, kind send, code 10055, then the disconnect). Lines queued while one of this
  /// facility's event handlers runs are written when it ends, one system call per connection;
  /// lines queued from elsewhere (a timer) by one flush posted for them all. A broken peer shows
  /// when queued lines are written: inside the call when a large backlog is written eagerly,
  /// otherwise at that flush, when the same two events run outside any protocol handler.
  void SendLine(Handle handle, std::string_view text) override;
  void CloseClient(Handle handle) override;
  bool IsConnected(Handle handle) const override;
  std::string RemoteAddress(Handle handle) const override;
  std::size_t ConnectionCount() const override { return connections_.size(); }

 private:
  struct Connection;
  using ConnectionPtr = std::shared_ptr<Connection>;

  void Accept();
  void OnAccepted(asio::ip::tcp::socket socket);
  void WaitRead(const ConnectionPtr& c);
  void ReadAvailable(const ConnectionPtr& c);
  template <typename Body>
  void RunThenFlush(Body&& body);
  void MarkDirty(const ConnectionPtr& c);
  void PostFlush();
  void FlushDirty();
  void Flush(const ConnectionPtr& c);
  ErrorCode WriteQueued(Connection& c);
  void WaitWrite(const ConnectionPtr& c);
  void Fail(const ConnectionPtr& c, int kind, std::int32_t code);
  void Close(const ConnectionPtr& c);

  asio::io_context& io_;
  ConnectionEvents* events_ = nullptr;
  ServerCounters ownCounters_;
  ServerCounters* counters_ = &ownCounters_;
  NetLimits limits_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer acceptRetry_;
  std::unordered_map<Handle, ConnectionPtr> connections_;
  Handle nextHandle_ = 1;
  bool acceptFailing_ = false;
  // Connections with lines queued since their last write, and whether a flush of them is posted.
  std::vector<ConnectionPtr> dirty_;
  bool inHandler_ = false;
  bool flushPosted_ = false;
  // Shared by every connection: reads are handled one at a time, so idle clients cost no buffer.
  std::array<char, 64 * 1024> readBuffer_{};
};

}  // namespace kel
