#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "core/Connections.h"
#include "core/Counters.h"
#include "net/EventLoop.h"
#include "net/Framer.h"

namespace kel {

using ErrorCode = boost::system::error_code;

/// Bounds that keep one misbehaving client from growing the server without limit.
struct NetLimits {
  std::size_t maxLine = Framer::kDefaultMaxLine;
  /// Unsent bytes a connection may hold before it is closed as a failed send.
  std::size_t maxOutbound = 1024 * 1024;
};

/// The TCP facility: accepts clients on every local IPv4 address, frames what they send into
/// lines for `events`, and sends and closes by handle. Handles count up and are never reused.
/// Its sockets are registered once in the loop's own epoll set, not in Asio's.
class TcpServer final : public ConnectionFacility, private FdWatcher {
 public:
  explicit TcpServer(EventLoop& loop, NetLimits limits = {});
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
  /// lines queued from elsewhere (a timer) by one flush for them all at the end of the loop's
  /// turn. A broken peer shows when queued lines are written: inside the call when a large
  /// backlog is written eagerly, otherwise at that flush, when the same two events run outside
  /// any protocol handler.
  void SendLine(Handle handle, std::string_view text) override;
  void CloseClient(Handle handle) override;
  bool IsConnected(Handle handle) const override;
  std::string RemoteAddress(Handle handle) const override;
  std::size_t ConnectionCount() const override { return connections_.size(); }

 private:
  struct Connection;
  using ConnectionPtr = std::shared_ptr<Connection>;

  void OnReady(int fd, std::uint32_t events) override;
  void Accept();
  void PauseAccepting(int error);
  void OnAccepted(int fd);
  void ReadAvailable(const ConnectionPtr& c);
  template <typename Body>
  void RunThenFlush(Body&& body);
  void MarkDirty(const ConnectionPtr& c);
  void FlushLater();
  void FlushDirty();
  void Flush(const ConnectionPtr& c);
  int WriteQueued(Connection& c);
  void WaitWrite(const ConnectionPtr& c, bool on);
  void Fail(const ConnectionPtr& c, int kind, std::int32_t code);
  void Close(const ConnectionPtr& c);

  EventLoop& loop_;
  ConnectionEvents* events_ = nullptr;
  ServerCounters ownCounters_;
  ServerCounters* counters_ = &ownCounters_;
  NetLimits limits_;
  int listener_ = -1;
  asio::steady_timer acceptRetry_;
  std::unordered_map<Handle, ConnectionPtr> connections_;
  std::vector<ConnectionPtr> byFd_;  // the loop reports descriptors
  Handle nextHandle_ = 1;
  bool acceptFailing_ = false;
  // Connections with lines queued since their last write, and whether a flush of them is posted.
  std::vector<ConnectionPtr> dirty_;
  bool inHandler_ = false;
  bool flushDeferred_ = false;
  // Shared by every connection: reads are handled one at a time, so idle clients cost no buffer.
  std::array<char, 64 * 1024> readBuffer_{};
};

}  // namespace kel
