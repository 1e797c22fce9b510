#include "net/EventLoop.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

// How Asio lives inside this loop. Asio's epoll reactor has its own epoll descriptor, holding its
// timerfd (so every timer's expiry), its interrupter and the sockets Asio serves (HTTP, the signal
// pipe). That descriptor sits in our set: it reads as ready exactly when Asio has something to do,
// and only then does a turn run io_context::poll(), whose first step collects Asio's events
// without blocking. Timers need no timeout of ours: starting one resets the timerfd at once.
//
// The catch is Asio's "task interrupted" flag: its scheduler wakes its waiter for new work only
// while the waiter blocks inside Asio, which never happens here; after a poll the flag stays set.
// So work queued to Asio from outside its handlers (a post, a cancelled timer's handler, an
// operation that completes at once) wakes nothing and would wait for Asio's next event. Our own
// handlers (the TCP facility's, the waker's) therefore queue nothing to Asio but timers that they
// start (which go through the timerfd); what must reach Asio goes through Post, which polls again
// in the same turn.

namespace kel {
namespace {

constexpr std::uint64_t kAsioKey = ~std::uint64_t{0};
constexpr std::uint32_t kRead = EPOLLIN | EPOLLRDHUP;

// The process's epoll descriptors, read from /proc (empty when it cannot be read).
std::vector<int> EpollDescriptors() {
  std::vector<int> found;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    char target[64];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == "anon_inode:[eventpoll]") {
      found.push_back(std::atoi(entry->d_name));
    }
  }
  ::closedir(dir);
  return found;
}

// Asio gives no access to its reactor's descriptor. Creating the reactor makes exactly one new
// epoll descriptor (the loop is built before any other thread runs); anything else is refused
// rather than guessed.
int CreateAsioReactor(asio::io_context& io) {
  const std::vector<int> before = EpollDescriptors();
  try {
    const asio::steady_timer first(io);
  } catch (const boost::system::system_error& failure) {
    // Asio's text ends in a source location; the operator needs the reason.
    throw std::runtime_error("cannot start the event loop: " + failure.code().message());
  }
  int created = -1;
  for (const int fd : EpollDescriptors()) {
    if (std::find(before.begin(), before.end(), fd) != before.end()) continue;
    if (created >= 0) created = -2;
    if (created == -1) created = fd;
  }
  if (created < 0) {
    throw std::runtime_error("cannot start the event loop: Asio's epoll descriptor not found in /proc/self/fd (is /proc mounted?)");
  }
  return created;
}

}  // namespace

// One thread runs everything, so Asio's scheduler and reactor need no mutex. The work guard
// stands for our own registrations, which Asio does not see: without it a poll with no Asio work
// pending would stop the io_context.
EventLoop::EventLoop() : asio::io_context(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE), work_(get_executor()) {
  const int asio = CreateAsioReactor(*this);
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kAsioKey;
  if (epoll_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, asio, &event) != 0) {
    const std::string reason = std::system_category().message(errno);
    if (epoll_ >= 0) ::close(epoll_);
    throw std::runtime_error("cannot start the event loop: " + reason);
  }
}

EventLoop::~EventLoop() { ::close(epoll_); }

void EventLoop::Control(int op, int fd, Slot& slot) {
  epoll_event event{};
  event.events = slot.events;
  event.data.u64 = static_cast<std::uint32_t>(fd) | (std::uint64_t{slot.generation} << 32);
  if (::epoll_ctl(epoll_, op, fd, &event) != 0) throw std::system_error(errno, std::system_category(), "epoll_ctl");
}

void EventLoop::Watch(int fd, FdWatcher& watcher) {
  if (static_cast<std::size_t>(fd) >= slots_.size()) slots_.resize(static_cast<std::size_t>(fd) + 1);
  Slot& slot = slots_[static_cast<std::size_t>(fd)];
  ++slot.generation;
  slot.events = kRead;
  Control(EPOLL_CTL_ADD, fd, slot);
  slot.watcher = &watcher;
}

void EventLoop::WatchWrite(int fd, bool on) {
  Slot& slot = slots_.at(static_cast<std::size_t>(fd));
  const std::uint32_t events = on ? kRead | EPOLLOUT : kRead;
  if (slot.watcher == nullptr || slot.events == events) return;
  slot.events = events;
  Control(EPOLL_CTL_MOD, fd, slot);
}

// The generation tells a stale event (its descriptor unwatched, perhaps closed and reused for a
// new connection, earlier in the same turn) from a current one.
void EventLoop::Unwatch(int fd) {
  if (fd < 0 || static_cast<std::size_t>(fd) >= slots_.size()) return;
  Slot& slot = slots_[static_cast<std::size_t>(fd)];
  if (slot.watcher == nullptr) return;
  slot.watcher = nullptr;
  ++slot.generation;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

void EventLoop::Defer(std::function<void()> task) { deferred_.push_back(std::move(task)); }

void EventLoop::Post(std::function<void()> handler) {
  asio::post(*this, std::move(handler));
  if (!inAsio_) asioDue_ = true;
}

void EventLoop::Run() {
  asioDue_ = true;  // what was queued before, or left behind by an exception, runs first
  while (!stopped()) {
    Settle();
    if (stopped()) return;
    Wait();
  }
}

// One wait per turn, without a timeout: Asio's timers are in its own descriptor. Level-triggered
// registrations mean an event left unhandled (a handler threw, or stopped the loop) comes back.
void EventLoop::Wait() {
  const int n = ::epoll_wait(epoll_, ready_.data(), static_cast<int>(ready_.size()), -1);
  if (n < 0) {
    if (errno == EINTR) return;  // a signal; Asio's signal pipe makes its descriptor ready
    throw std::system_error(errno, std::system_category(), "epoll_wait");
  }
  for (int i = 0; i < n && !stopped(); ++i) {
    const std::uint64_t key = ready_[static_cast<std::size_t>(i)].data.u64;
    if (key == kAsioKey) {
      asioDue_ = true;
      continue;
    }
    const auto fd = static_cast<std::uint32_t>(key);
    if (fd >= slots_.size()) continue;
    const Slot& slot = slots_[fd];
    if (slot.watcher == nullptr || slot.generation != static_cast<std::uint32_t>(key >> 32)) continue;
    slot.watcher->OnReady(static_cast<int>(fd), ready_[static_cast<std::size_t>(i)].events);
  }
}

// Asio's handlers and the deferred tasks may queue more of each other; the turn ends when both
// are done.
void EventLoop::Settle() {
  while (!stopped() && (asioDue_ || !deferred_.empty())) {
    if (asioDue_) PollAsio();
    RunDeferred();
  }
}

void EventLoop::PollAsio() {
  struct Leave {
    bool& inside;
    ~Leave() { inside = false; }
  } leave{inAsio_};
  inAsio_ = true;
  poll();
  asioDue_ = false;  // not reached when a handler throws: the next turn polls again
}

void EventLoop::RunDeferred() {
  std::size_t i = 0;
  try {
    for (; i < deferred_.size(); ++i) {
      const std::function<void()> task = std::move(deferred_[i]);
      task();
    }
  } catch (...) {
    deferred_.erase(deferred_.begin(), deferred_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    throw;
  }
  deferred_.clear();
}

}  // namespace kel
