#pragma once

#include <sys/epoll.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Placement.h"

namespace kel::load {

enum class ConnState : std::uint8_t { Unused, Connecting, LoggingIn, Ready, Closed };

/// One station's socket, from connect through login to the relayed lines it reads.
struct Conn {
  int fd = -1;
  std::uint16_t port = 0;
  std::uint32_t station = 0;
  bool isAtc = false;
  ConnState state = ConnState::Unused;
  std::uint8_t welcomesLeft = 0;
  bool writeArmed = false;
  std::string callsign;
  std::string login;  // sent as soon as the connection is up
  std::string in;
  std::string out;
  std::size_t outPos = 0;
  std::uint32_t unflushedReports = 0;
  std::string note;  // why a login failed, or the last line seen while logging in
};

/// What the socket set tells its owner. Calls come from inside Connections::Poll.
class ConnectionEvents {
 public:
  virtual ~ConnectionEvents() = default;
  /// A line (without its line end) read by a logged-in station.
  virtual void OnLine(std::uint32_t id, std::string_view line, std::int64_t now) = 0;
  /// `count` reports queued on one connection have all been handed to the kernel.
  virtual void OnReportsSent(std::uint32_t count, std::int64_t now) = 0;
  /// Between two socket events, so that a burst of reading never holds a scheduled send back.
  virtual void BetweenEvents() = 0;
};

/// Every station's connection in one epoll set, plus a started server's output pipe.
class Connections {
 public:
  /// `serverOutputFd` (or -1) is drained, and its end means the server ended.
  Connections(ConnectionEvents& events, int serverOutputFd, bool verbose, double maxRunSeconds);
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;
  ~Connections();

  /// Registers a station's connection to 127.0.0.1:`port`, not opened yet; returns its id.
  std::uint32_t Add(const Station& s, bool isAtc, std::uint32_t index, std::uint16_t port, std::string login);
  /// Opens the connection; the login goes out once it is up.
  void StartConnect(std::uint32_t id);
  /// Queues a report; it counts as sent once the kernel has taken all of it.
  void QueueReport(std::uint32_t id, std::string_view line);
  /// Handles socket events until `wakeAt` at the latest. Throws Abort when interrupted, past
  /// --max-run or once a started server has ended.
  void Poll(std::int64_t wakeAt);

  bool Alive(std::uint32_t id) const { return conns_[id].state == ConnState::Ready; }
  /// Whether every open connection has handed all its queued bytes to the kernel.
  bool AllFlushed() const;
  const Conn& At(std::uint32_t id) const { return conns_[id]; }
  std::uint64_t LoginsDone() const { return loginsDone_; }
  std::uint64_t LoginFailures() const { return loginFailures_; }
  std::uint64_t Lost() const { return lost_; }
  const std::vector<std::string>& LostNotes() const { return lostNotes_; }

 private:
  void Connected(std::uint32_t id);
  void ArmWrite(std::uint32_t id, bool on);
  void Queue(std::uint32_t id, std::string_view text);
  void Flush(std::uint32_t id);
  void Close(std::uint32_t id, const std::string& why);
  int Wait(std::int64_t wait);
  void Dispatch(std::uint64_t id, std::uint32_t events);
  void DrainServerOutput();
  void FinishConnect(std::uint32_t id);
  void ReadFrom(std::uint32_t id);
  void Feed(std::uint32_t id, const char* data, std::size_t size, std::int64_t now);
  void HandleLine(std::uint32_t id, std::string_view line, std::int64_t now);
  void HandleLoginLine(Conn& c, std::string_view line);

  ConnectionEvents& events_;
  int ep_ = -1;
  int serverOutputFd_ = -1;
  bool verbose_ = false;
  std::int64_t runDeadline_ = 0;
  bool serverEnded_ = false;
  bool usePwait2_ = true;
  std::vector<Conn> conns_;
  std::uint64_t loginsDone_ = 0, loginFailures_ = 0, lost_ = 0;
  std::vector<std::string> lostNotes_;
  std::array<epoll_event, 1024> ready_{};
  std::array<char, 64 * 1024> buffer_{};
};

}  // namespace kel::load
