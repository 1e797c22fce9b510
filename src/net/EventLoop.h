#pragma once

#include <sys/epoll.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace kel {

namespace asio = boost::asio;

/// What the loop calls when a descriptor it watches is ready.
class FdWatcher {
 public:
  /// `events` holds the epoll bits that were ready (EPOLLIN, EPOLLOUT, EPOLLRDHUP, EPOLLHUP, EPOLLERR).
  virtual void OnReady(int fd, std::uint32_t events) = 0;

 protected:
  ~FdWatcher() = default;
};

/// The process's one waiter: an epoll set of our own whose registrations stay put (a socket is
/// added once, not re-armed per read), with Asio's reactor nested in it for everything else
/// (timers, signals, HTTP). Asio's handlers run in a turn where its descriptor is readable.
/// It takes no locks: only the thread that runs it may touch it or anything on it (no post from
/// another thread: a thread that must reach the loop wakes it through a LoopWaker).
class EventLoop : public asio::io_context {
 public:
  /// Throws std::runtime_error with a one-line reason when the system refuses the event loop.
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  /// Watches `fd` for input and end of stream, level-triggered: a handler may take part of what
  /// is ready and hears of the rest next turn. Throws std::system_error when the system refuses.
  void Watch(int fd, FdWatcher& watcher);
  /// Adds (`on`) or removes the wait for writability of a watched descriptor.
  void WatchWrite(int fd, bool on);
  /// Stops watching `fd`; call it before closing. No event for it is delivered after this call,
  /// not even one already received in the current turn.
  void Unwatch(int fd);

  /// Runs `task` after this turn's handlers (Asio's included), before the loop waits again.
  void Defer(std::function<void()> task);
  /// Posts `handler` to Asio so that it runs in this turn also when called from one of our own
  /// handlers: outside Asio's handlers a plain post wakes nothing (see EventLoop.cpp).
  void Post(std::function<void()> handler);

  /// Serves until stop() is called (from any handler). An exception from a handler leaves Run;
  /// calling it again goes on with the rest of the turn. After stop(), restart() before Run.
  void Run();

 private:
  struct Slot {
    FdWatcher* watcher = nullptr;
    std::uint32_t generation = 0;
    std::uint32_t events = 0;
  };

  void Control(int op, int fd, Slot& slot);
  void Wait();
  void Settle();
  void PollAsio();
  void RunDeferred();

  int epoll_ = -1;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<Slot> slots_;
  std::vector<std::function<void()>> deferred_;
  bool asioDue_ = true;
  bool inAsio_ = false;
  std::array<epoll_event, 256> ready_{};
};

}  // namespace kel
