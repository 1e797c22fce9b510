/*
 * Tests that wakes sent to LoopWaker from another thread run its callback on the event loop's own
 * thread, and that a burst of wakes may be merged into fewer callback turns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/steady_timer.hpp>

#include "net/LoopWaker.h"

namespace kel::test {
namespace {

// Another thread's wakes reach the loop's thread, and a burst of them costs few turns.
TEST(LoopWaker, AnotherThreadWakesTheLoop) {
  EventLoop io;
  std::atomic<int> pushed{0};
  int seen = 0;
  int turns = 0;
  const std::thread::id loopThread = std::this_thread::get_id();
  bool onLoopThread = true;
  LoopWaker waker(io, [&] {
    ++turns;
    onLoopThread = onLoopThread && std::this_thread::get_id() == loopThread;
    // The callback reads the counter instead of counting its own turns, because merged wakes would
    // be missing from a count; the loop stops once all 1000 pushes are seen.
    seen = pushed.load();
    if (seen == 1000) io.stop();
  });
  // If wakes were lost, this 10 s timer stops the loop, so the test fails instead of hanging.
  asio::steady_timer limit(io, std::chrono::seconds(10));
  limit.async_wait([&](const boost::system::error_code& ec) {
    if (!ec) io.stop();
  });
  std::thread other([&] {
    for (int i = 0; i < 1000; ++i) {
      pushed.fetch_add(1);
      waker.Wake();
    }
  });
  io.Run();
  other.join();
  EXPECT_EQ(seen, 1000);
  EXPECT_TRUE(onLoopThread);
  EXPECT_GE(turns, 1);
  EXPECT_LE(turns, 1000);
}

}  // namespace
}  // namespace kel::test
