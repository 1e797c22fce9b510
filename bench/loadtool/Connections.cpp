/*
 * Drives every station's TCP connection to the server from one epoll loop: non-blocking connect,
 * login, buffered sends and line reading. It also drains the server process's output. A connection
 * moves from Connecting to LoggingIn to Ready to Closed. Login lines are only checked for the
 * welcome; once Ready, lines are handed to the events object. Add registers a station and returns
 * its id, which also tags its epoll entry, and StartConnect opens the socket. The run calls Poll
 * again and again. Each call checks for a stop request, the run deadline and server exit, then
 * waits and dispatches each ready event, calling BetweenEvents after each one.
 */
#include "Connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Clock.h"
#include "RunControl.h"
#include "Wire.h"

namespace kel::load {
namespace {

// Connection ids are indices into conns_ and stay far below this value, so the largest value can
// mark the server's output pipe in epoll's data field.
constexpr std::uint64_t kServerOutputId = UINT64_MAX;
// Caps the partial line held between reads at 1 MiB.
constexpr std::size_t kMaxPartialLine = 1 << 20;

}  // namespace

Connections::Connections(ConnectionEvents& events, int serverOutputFd, bool verbose, double maxRunSeconds)
    : events_(events), serverOutputFd_(serverOutputFd), verbose_(verbose) {
  ep_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep_ < 0) throw Abort(2, std::string("epoll_create1: ") + std::strerror(errno));
  if (serverOutputFd_ >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kServerOutputId;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, serverOutputFd_, &ev);
  }
  // The deadline is fixed at construction, so the time spent adding and connecting stations counts
  // against --max-run.
  runDeadline_ = NowNs() + SecondsToNs(maxRunSeconds);
}

Connections::~Connections() {
  for (Conn& c : conns_) {
    if (c.fd >= 0) ::close(c.fd);
  }
  if (ep_ >= 0) ::close(ep_);
}

// Ids are positions in conns_ and are never reused. The login line is held here until the
// connection is up.
std::uint32_t Connections::Add(const Station& s, bool isAtc, std::uint32_t index, std::uint16_t port,
                               std::string login) {
  Conn c;
  c.station = index;
  c.isAtc = isAtc;
  c.port = port;
  c.callsign = s.callsign;
  c.login = std::move(login);
  conns_.push_back(std::move(c));
  return static_cast<std::uint32_t>(conns_.size() - 1);
}

void Connections::StartConnect(std::uint32_t id) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw Abort(2, std::string("socket: ") + std::strerror(errno) +
                       (errno == EMFILE ? " (descriptor limit reached: use fewer stations)" : ""));
  }
  const int one = 1;
  // Reports are small and latency is what is measured: no coalescing on the tool's side.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Conn& c = conns_[id];
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(c.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  c.fd = fd;
  epoll_event ev{};
  ev.data.u64 = id;
  // On loopback, connect can complete at once. The socket is then registered for reads only, and
  // the login starts right away.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    ev.events = EPOLLIN;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
    Connected(id);
    return;
  }
  // The state is set before the errno check, so a failed connect is counted as a login failure by
  // Close.
  c.state = ConnState::Connecting;
  if (errno != EINPROGRESS) {
    Close(id, std::string("connect: ") + std::strerror(errno));
    return;
  }
  // Writability signals that the connect has finished. writeArmed records that EPOLLOUT is in the
  // mask, so the later ArmWrite(false) really modifies it.
  ev.events = EPOLLIN | EPOLLOUT;
  ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
  c.writeArmed = true;
}

void Connections::Connected(std::uint32_t id) {
  Conn& c = conns_[id];
  c.state = ConnState::LoggingIn;
  // A controller's login is answered with two welcome lines and a pilot's with one. The connection
  // becomes Ready only after all of them have arrived.
  c.welcomesLeft = c.isAtc ? 2 : 1;
  // EPOLLOUT is dropped before queuing, so Queue sends the login immediately instead of waiting
  // for writability.
  ArmWrite(id, false);
  std::string login = std::move(c.login);
  c.login.clear();
  Queue(id, login);
}

void Connections::ArmWrite(std::uint32_t id, bool on) {
  Conn& c = conns_[id];
  // Skips the system call when the mask already matches or the socket is closed.
  if (c.writeArmed == on || c.fd < 0) return;
  epoll_event ev{};
  ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
  ev.data.u64 = id;
  ::epoll_ctl(ep_, EPOLL_CTL_MOD, c.fd, &ev);
  c.writeArmed = on;
}

void Connections::QueueReport(std::uint32_t id, std::string_view line) {
  // The report is counted before it is queued, because Flush, which can run inside Queue, reports
  // the count once the kernel has taken the buffer.
  ++conns_[id].unflushedReports;
  Queue(id, line);
}

void Connections::Queue(std::uint32_t id, std::string_view text) {
  Conn& c = conns_[id];
  if (c.fd < 0) return;
  c.out.append(text);
  // While EPOLLOUT is armed, earlier text is still waiting. New text is only appended, and it
  // leaves in order once the socket becomes writable.
  if (!c.writeArmed) Flush(id);
}

void Connections::Flush(std::uint32_t id) {
  Conn& c = conns_[id];
  // outPos marks how much of out the kernel has taken. out is kept until all of it is sent, so a
  // partial send resumes at outPos.
  while (c.outPos < c.out.size()) {
    const ssize_t n = ::send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_NOSIGNAL);
    if (n > 0) {
      c.outPos += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ArmWrite(id, true);
      return;
    }
    // Any other failure closes the connection.
    Close(id, std::string("send: ") + std::strerror(errno));
    return;
  }
  c.out.clear();
  c.outPos = 0;
  ArmWrite(id, false);
  // Reports count as sent only once the whole buffer holding them has gone, so one flush can
  // announce several at once.
  if (c.unflushedReports > 0) {
    events_.OnReportsSent(c.unflushedReports, NowNs());
    c.unflushedReports = 0;
  }
}

void Connections::Close(std::uint32_t id, const std::string& why) {
  Conn& c = conns_[id];
  if (c.fd >= 0) {
    ::epoll_ctl(ep_, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
  }
  // A Ready connection lost during the run and a failed login are counted separately. Only the
  // first five of each are described.
  if (c.state == ConnState::Ready) {
    ++lost_;
    if (lostNotes_.size() < 5) lostNotes_.push_back(c.callsign + ": " + why);
  } else if (c.state == ConnState::Connecting || c.state == ConnState::LoggingIn) {
    ++loginFailures_;
    // Appends the last line read during login, such as a refusal, to the reason.
    c.note = why + (c.note.empty() ? "" : " (last line: " + c.note + ")");
    if (loginFailures_ <= 5)
      std::fprintf(stderr, "kel_load: login of %s failed: %s\n", c.callsign.c_str(), c.note.c_str());
  }
  c.state = ConnState::Closed;
  c.out.clear();
  c.outPos = 0;
  // The Conn stays in conns_ with fd set to -1, so the ids of other connections do not shift.
  c.in.clear();
}

bool Connections::AllFlushed() const {
  // A closed connection counts as flushed.
  return std::all_of(conns_.begin(), conns_.end(), [](const Conn& c) { return c.fd < 0 || c.outPos >= c.out.size(); });
}

void Connections::Poll(std::int64_t wakeAt) {
  if (StopRequested()) throw Abort(130, "interrupted");
  const std::int64_t now = NowNs();
  if (now > runDeadline_) throw Abort(2, "the run took longer than --max-run");
  if (serverEnded_) throw Abort(2, "the server ended during the run");
  // Short sleeps at most, so that interruptions and limits are noticed promptly.
  const int n = Wait(std::clamp<std::int64_t>(wakeAt - now, 0, 50 * kNsPerMs));
  for (int i = 0; i < n; ++i) {
    Dispatch(ready_[static_cast<std::size_t>(i)].data.u64, ready_[static_cast<std::size_t>(i)].events);
    events_.BetweenEvents();
  }
}

int Connections::Wait(std::int64_t wait) {
  int n;
  // epoll_pwait2 takes a nanosecond timeout. If the kernel lacks it, the call fails with ENOSYS
  // and epoll_wait is used for the rest of the run. This turn then returns no events, and the
  // caller simply polls again.
  if (usePwait2_) {
    const timespec ts{static_cast<time_t>(wait / kNsPerSecond), static_cast<long>(wait % kNsPerSecond)};
    n = ::epoll_pwait2(ep_, ready_.data(), static_cast<int>(ready_.size()), &ts, nullptr);
    if (n < 0 && errno == ENOSYS) {
      usePwait2_ = false;
      return 0;
    }
  } else {
    // Whole milliseconds only: round down and come back, so a send is never late by a millisecond.
    n = ::epoll_wait(ep_, ready_.data(), static_cast<int>(ready_.size()), static_cast<int>(wait / kNsPerMs));
  }
  if (n < 0) {
    // A signal that interrupts the wait is not an error; the next Poll checks StopRequested.
    if (errno == EINTR) return 0;
    throw Abort(2, std::string("epoll: ") + std::strerror(errno));
  }
  return n;
}

void Connections::Dispatch(std::uint64_t id, std::uint32_t events) {
  if (id == kServerOutputId) {
    DrainServerOutput();
    return;
  }
  const auto cid = static_cast<std::uint32_t>(id);
  if (conns_[cid].state == ConnState::Connecting) {
    // While connecting, only writability or an error matter. FinishConnect reads SO_ERROR to tell
    // which one happened.
    if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) FinishConnect(cid);
    return;
  }
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) ReadFrom(cid);
  // Reading can close the connection, so the flush is tried only if the descriptor is still open.
  if ((events & EPOLLOUT) && conns_[cid].fd >= 0) Flush(cid);
}

void Connections::DrainServerOutput() {
  // Reads until the pipe fails or reaches end of file. Any read error other than EINTR ends the
  // drain. End of file unregisters the pipe and marks the server as ended, which the next Poll
  // turns into an abort.
  while (true) {
    const ssize_t n = ::read(serverOutputFd_, buffer_.data(), buffer_.size());
    if (n > 0) {
      if (verbose_) std::fprintf(stderr, "server: %.*s", static_cast<int>(n), buffer_.data());
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      ::epoll_ctl(ep_, EPOLL_CTL_DEL, serverOutputFd_, nullptr);
      serverEnded_ = true;
    }
    return;
  }
}

void Connections::FinishConnect(std::uint32_t id) {
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(conns_[id].fd, SOL_SOCKET, SO_ERROR, &err, &len);
  if (err != 0) {
    Close(id, std::string("connect: ") + std::strerror(err));
    return;
  }
  Connected(id);
}

void Connections::ReadFrom(std::uint32_t id) {
  while (conns_[id].fd >= 0) {
    const ssize_t n = ::read(conns_[id].fd, buffer_.data(), buffer_.size());
    if (n > 0) {
      Feed(id, buffer_.data(), static_cast<std::size_t>(n), NowNs());
      // A read shorter than the buffer means the socket is drained for now, which saves one more
      // read that would only return EAGAIN.
      if (static_cast<std::size_t>(n) < buffer_.size()) return;
      continue;
    }
    if (n == 0) {
      Close(id, "closed by the server");
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    Close(id, std::string("read: ") + std::strerror(errno));
    return;
  }
}

void Connections::Feed(std::uint32_t id, const char* data, std::size_t size, std::int64_t now) {
  std::string_view rest(data, size);
  auto emit = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    HandleLine(id, line, now);
  };
  // The first newline in this chunk completes a partial line held from an earlier read. Without a
  // newline the chunk is only held, and past 1 MiB the connection is closed.
  if (!conns_[id].in.empty()) {
    const std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) {
      conns_[id].in.append(rest);
      if (conns_[id].in.size() > kMaxPartialLine) Close(id, "a line longer than 1 MiB");
      return;
    }
    std::string line = std::move(conns_[id].in);
    conns_[id].in.clear();
    line.append(rest.substr(0, nl));
    emit(line);
    rest.remove_prefix(nl + 1);
  }
  // Stops as soon as handling a line closes the connection, and the rest of the chunk is dropped.
  while (conns_[id].fd >= 0) {
    const std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) break;
    emit(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
  }
  // Only the unfinished tail is kept. in is empty at this point, so the next chunk goes through
  // the completing branch above.
  if (conns_[id].fd >= 0 && !rest.empty()) conns_[id].in.assign(rest);
}

void Connections::HandleLine(std::uint32_t id, std::string_view line, std::int64_t now) {
  Conn& c = conns_[id];
  if (c.state == ConnState::LoggingIn) {
    HandleLoginLine(c, line);
    return;
  }
  // Empty lines, and lines on a connection that is not Ready, are dropped.
  if (c.state == ConnState::Ready && !line.empty()) events_.OnLine(id, line, now);
}

void Connections::HandleLoginLine(Conn& c, std::string_view line) {
  // A line that is not a welcome does not fail the login by itself; it is kept as a note and the
  // connection keeps waiting.
  if (!IsWelcome(line, c.callsign)) {
    // A refusal is followed by the server closing; the close reports it with this line.
    c.note.assign(line.substr(0, 200));
    return;
  }
  // For a controller, the first welcome takes welcomesLeft from 2 to 1. The second takes it to 0
  // and makes the connection Ready.
  if (--c.welcomesLeft == 0) {
    c.state = ConnState::Ready;
    c.note.clear();
    ++loginsDone_;
  }
}

}  // namespace kel::load
