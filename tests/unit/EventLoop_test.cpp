#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "net/EventLoop.h"
#include "net/LoopWaker.h"

namespace kel::test {
namespace {

/// A pipe whose read end the loop watches; the handler gets the loop's calls.
class WatchedPipe final : public FdWatcher {
 public:
  WatchedPipe(EventLoop& loop, std::function<void(WatchedPipe&)> handler) : loop_(loop), handler_(std::move(handler)) {
    if (::pipe(fds_) != 0) throw std::runtime_error("pipe");
    loop_.Watch(fds_[0], *this);
  }
  ~WatchedPipe() {
    Unwatch();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  void MakeReadable() { [[maybe_unused]] const ssize_t n = ::write(fds_[1], "x", 1); }
  void Drain() {
    char byte;
    [[maybe_unused]] const ssize_t n = ::read(fds_[0], &byte, 1);
  }
  void Unwatch() { loop_.Unwatch(fds_[0]); }

  int calls = 0;

 private:
  void OnReady(int, std::uint32_t) override {
    ++calls;
    handler_(*this);
  }

  EventLoop& loop_;
  std::function<void(WatchedPipe&)> handler_;
  int fds_[2] = {-1, -1};
};

/// Stops the loop from another thread after a few seconds unless dismissed, through the loop's
/// own descriptors: a test whose event never comes fails instead of hanging, whatever Asio does.
class Deadline {
 public:
  explicit Deadline(EventLoop& loop)
      : waker_(loop, [&loop] { loop.stop(); }), thread_([this] {
          std::unique_lock lock(mutex_);
          if (!changed_.wait_for(lock, std::chrono::seconds(5), [this] { return dismissed_; })) waker_.Wake();
        }) {}
  ~Deadline() {
    {
      const std::lock_guard lock(mutex_);
      dismissed_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }

 private:
  LoopWaker waker_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool dismissed_ = false;
  std::thread thread_;
};

// The first turn starts a timer due at once and readies a second pipe; the next wait returns
// both, and the handlers of both run in that turn, Asio's through its nested descriptor.
TEST(EventLoop, ATimerAndADescriptorReadyTogetherAreBothHandledInOneTurn) {
  EventLoop loop;
  Deadline deadline(loop);
  std::vector<std::string> seen;
  asio::steady_timer timer(loop);
  WatchedPipe second(loop, [&](WatchedPipe& self) {
    self.Drain();
    seen.push_back("descriptor");
    loop.Defer([&] { loop.stop(); });  // after this turn's Asio handlers
  });
  WatchedPipe first(loop, [&](WatchedPipe& self) {
    self.Drain();
    timer.expires_after(std::chrono::seconds(0));
    timer.async_wait([&](const boost::system::error_code& ec) {
      if (!ec) seen.push_back("timer");
    });
    // The timer's expiry is the kernel's to signal; give it time to, so that the next wait
    // finds both ready.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    second.MakeReadable();
  });
  first.MakeReadable();
  loop.Run();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"descriptor", "timer"}));
}

// Outside Asio's handlers a post wakes nothing by itself; the loop's Post runs it in the turn.
TEST(EventLoop, APostFromOurOwnHandlerRunsWithoutAnyOtherEvent) {
  EventLoop loop;
  Deadline deadline(loop);
  bool ran = false;
  WatchedPipe pipe(loop, [&](WatchedPipe& self) {
    self.Drain();
    loop.Post([&] {
      ran = true;
      loop.stop();
    });
  });
  pipe.MakeReadable();
  loop.Run();
  EXPECT_TRUE(ran);
}

// A handler that throws leaves Run; the event it did not finish comes back when Run is called
// again, and stop() from a handler ends Run after that handler.
TEST(EventLoop, AnExceptionLeavesRunAndTheUnhandledEventComesBack) {
  EventLoop loop;
  Deadline deadline(loop);
  WatchedPipe pipe(loop, [&](WatchedPipe& self) {
    if (self.calls == 1) throw std::runtime_error("first");
    self.Drain();
    loop.stop();
  });
  pipe.MakeReadable();
  EXPECT_THROW(loop.Run(), std::runtime_error);
  loop.Run();
  EXPECT_EQ(pipe.calls, 2);
}

// Whichever of two ready descriptors is handled first unwatches the other: the other's event,
// already received in the same turn, is not delivered.
TEST(EventLoop, AnEventOfADescriptorUnwatchedEarlierInTheTurnIsDropped) {
  EventLoop loop;
  Deadline deadline(loop);
  WatchedPipe* pipes[2] = {};
  const auto handler = [&](WatchedPipe& self) {
    self.Drain();
    (pipes[0] == &self ? pipes[1] : pipes[0])->Unwatch();
    loop.Defer([&] { loop.stop(); });
  };
  WatchedPipe a(loop, handler);
  WatchedPipe b(loop, handler);
  pipes[0] = &a;
  pipes[1] = &b;
  a.MakeReadable();
  b.MakeReadable();
  loop.Run();
  EXPECT_EQ(a.calls + b.calls, 1);
}

}  // namespace
}  // namespace kel::test
