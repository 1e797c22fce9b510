#include "net/TcpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "net/SocketErrors.h"

namespace kel {

struct TcpServer::Connection {
  Connection(Handle h, std::string addr, int descriptor, std::size_t maxLine)
      : handle(h), address(std::move(addr)), fd(descriptor), framer(maxLine) {}

  Handle handle;
  std::string address;
  int fd;  // -1 once closed
  Framer framer;
  std::string outbound;  // whole lines, CR LF included; bytes before `sent` are gone already
  std::size_t sent = 0;
  bool open = true;
  bool dirty = false;  // in the facility's list of connections to flush
  bool writeWaiting = false;  // the loop watches for writability
};

namespace {

std::string AddressText(int fd) {
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET) return {};
  char text[INET_ADDRSTRLEN] = {};
  return ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) == nullptr ? std::string() : std::string(text);
}

ErrorCode SystemError(int error) { return ErrorCode(error, boost::system::system_category()); }

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

constexpr int kReceive = static_cast<int>(SocketEventKind::Receive);
constexpr int kSend = static_cast<int>(SocketEventKind::Send);
constexpr std::size_t kEagerFlush = 64 * 1024;

}  // namespace

TcpServer::TcpServer(EventLoop& loop, NetLimits limits) : loop_(loop), limits_(limits), acceptRetry_(loop) {}

TcpServer::~TcpServer() { Stop(); }

ErrorCode TcpServer::Listen(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return SystemError(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const int one = 1;
  int error = 0;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    error = errno;
  } else {
    try {
      loop_.Watch(fd, *this);
    } catch (const std::system_error& failure) {
      error = failure.code().value();
    }
  }
  if (error != 0) {
    ::close(fd);
    return SystemError(error);
  }
  listener_ = fd;
  return {};
}

std::uint16_t TcpServer::Port() const {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (listener_ < 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  return ntohs(local.sin_port);
}

void TcpServer::Stop() {
  acceptRetry_.cancel();  // its aborted handler does nothing, whenever Asio gets to run it
  if (listener_ >= 0) {
    loop_.Unwatch(listener_);
    ::close(listener_);
    listener_ = -1;
  }
  for (auto& [handle, c] : connections_) {
    c->open = false;
    loop_.Unwatch(c->fd);
    ::close(c->fd);
    c->fd = -1;
  }
  connections_.clear();
  byFd_.clear();
  dirty_.clear();
}

// A backlog waiting for the peer goes first, so that new replies never overtake it; then one
// read, as every readable socket gets per turn (end of stream and errors show in the read).
void TcpServer::OnReady(int fd, std::uint32_t events) {
  if (fd == listener_) return RunThenFlush([&] { Accept(); });
  if (static_cast<std::size_t>(fd) >= byFd_.size() || !byFd_[static_cast<std::size_t>(fd)]) return;
  const ConnectionPtr c = byFd_[static_cast<std::size_t>(fd)];  // a handler may close it and drop the table's copy
  RunThenFlush([&] {
    if (c->writeWaiting && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) Flush(c);
    if (c->open && (events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) != 0) ReadAvailable(c);
  });
}

// One connection per readiness: the listener is level-triggered, so the next waits in the next
// turn, after the reads of this one.
void TcpServer::Accept() {
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0) {
    acceptFailing_ = false;
    return OnAccepted(fd);
  }
  const int error = errno;
  // A peer that gave up before it was accepted is no failure of ours.
  if (WouldBlock(error) || error == ECONNABORTED || error == EPROTO || error == EINTR) return;
  PauseAccepting(error);
}

// Out of descriptors and the like: the listener stays readable, so rather than spin on an accept
// that keeps failing, it is left unwatched for a moment, and the failure is said once per burst.
void TcpServer::PauseAccepting(int error) {
  loop_.Unwatch(listener_);
  acceptRetry_.expires_after(std::chrono::milliseconds(100));
  acceptRetry_.async_wait([this](ErrorCode ec) {
    if (!ec && listener_ >= 0) loop_.Watch(listener_, *this);
  });
  if (acceptFailing_) return;
  acceptFailing_ = true;
  std::int32_t code = WsaCodeFromErrno(error);
  events_->ClientError(kNoHandle, std::string(), SocketErrorText(static_cast<int>(SocketEventKind::Accept), code));
}

void TcpServer::OnAccepted(int fd) {
  if (nextHandle_ == INT32_MAX) {
    ::close(fd);  // every handle of this run is used up; never give one twice
    return;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  try {
    loop_.Watch(fd, *this);
  } catch (...) {
    ::close(fd);
    throw;
  }
  auto c = std::make_shared<Connection>(nextHandle_++, AddressText(fd), fd, limits_.maxLine);
  if (static_cast<std::size_t>(fd) >= byFd_.size()) byFd_.resize(static_cast<std::size_t>(fd) + 1);
  byFd_[static_cast<std::size_t>(fd)] = c;
  connections_.emplace(c->handle, c);
  ++counters_->accepted;
  events_->ClientConnect(c->handle, c->address);
}

void TcpServer::ReadAvailable(const ConnectionPtr& c) {
  const ssize_t n = ::recv(c->fd, readBuffer_.data(), readBuffer_.size(), 0);
  if (n < 0) {
    const int error = errno;
    if (WouldBlock(error) || error == EINTR) return;
    return Fail(c, kReceive, WsaCodeFromErrno(error));
  }
  if (n == 0) {
    ++counters_->closedByPeer;
    return Close(c);
  }
  counters_->bytesIn += static_cast<std::uint64_t>(n);
  // Once a handler has closed the connection, the rest of the read is dropped unseen.
  const bool withinLimit =
      c->framer.Feed(std::string_view(readBuffer_.data(), static_cast<std::size_t>(n)), [&](std::string_view line) {
        if (c->open) events_->ClientLine(c->handle, c->address, line);
      });
  if (!withinLimit) return Fail(c, kReceive, 10040);
}

// Runs one of the facility's own handlers, then writes what it queued: the lines leave together
// and after the handler, never inside the protocol's code. A handler that throws leaves its lines
// to a flush at the end of the loop's turn.
template <typename Body>
void TcpServer::RunThenFlush(Body&& body) {
  if (inHandler_) return body();
  inHandler_ = true;
  try {
    body();
    FlushDirty();
  } catch (...) {
    inHandler_ = false;
    if (!dirty_.empty()) FlushLater();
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
    return Fail(keep, kSend, 10055);
  }
  MarkDirty(c);
}

// Sends from outside the facility's handlers (timers, the cluster's waker) get one flush for them
// all at the end of the loop's turn; from inside, the handler's end writes them.
void TcpServer::MarkDirty(const ConnectionPtr& c) {
  if (c->dirty || c->writeWaiting) return;
  c->dirty = true;
  dirty_.push_back(c);
  if (!inHandler_) FlushLater();
}

// Our own queue, not a post to Asio: a post from outside Asio's handlers would wake nothing.
void TcpServer::FlushLater() {
  if (flushDeferred_) return;
  flushDeferred_ = true;
  loop_.Defer([this] {
    flushDeferred_ = false;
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
  const int error = WriteQueued(*c);
  if (WouldBlock(error)) return WaitWrite(c, true);
  if (error != 0) return Fail(c, kSend, WsaCodeFromErrno(error));
  if (c->writeWaiting) WaitWrite(c, false);
  c->sent = 0;
  c->outbound.clear();
  if (c->outbound.capacity() > 16 * 1024) std::string().swap(c->outbound);
}

// Hands the system what it takes now; EAGAIN when it took less than everything, 0 when all.
int TcpServer::WriteQueued(Connection& c) {
  while (c.sent < c.outbound.size()) {
    const ssize_t n = ::send(c.fd, c.outbound.data() + c.sent, c.outbound.size() - c.sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    c.sent += static_cast<std::size_t>(n);
    counters_->bytesOut += static_cast<std::uint64_t>(n);
  }
  return 0;
}

// Writability is watched only while a backlog waits for the peer: one system call when the wait
// begins and one when it ends, none for the sends in between.
void TcpServer::WaitWrite(const ConnectionPtr& c, bool on) {
  if (on && c->sent > c->outbound.size() / 2) {
    c->outbound.erase(0, c->sent);
    c->sent = 0;
  }
  if (c->writeWaiting == on) return;
  c->writeWaiting = on;
  loop_.WatchWrite(c->fd, on);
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
// goes; the object itself lives on until the last handler that holds it lets go.
void TcpServer::Close(const ConnectionPtr& c) {
  if (!c->open) return;
  const ConnectionPtr keep = c;  // `c` may be the table's own copy, dropped below
  keep->open = false;
  events_->ClientDisconnect(keep->handle, keep->address);
  // Unread input makes the system reset the connection and drop what we queued; read it away.
  std::array<char, 4096> drain;
  for (int i = 0; i < 16 && ::recv(keep->fd, drain.data(), drain.size(), 0) > 0; ++i) {
  }
  ::shutdown(keep->fd, SHUT_RDWR);
  loop_.Unwatch(keep->fd);
  ::close(keep->fd);
  byFd_[static_cast<std::size_t>(keep->fd)].reset();
  keep->fd = -1;
  connections_.erase(keep->handle);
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
