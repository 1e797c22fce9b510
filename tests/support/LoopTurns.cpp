/*
 * Drives the event loop in bounded slices, each ended by an Asio timer.
 */
#include "support/LoopTurns.h"

#include <boost/asio/steady_timer.hpp>

namespace kel::test {

void RunFor(EventLoop& loop, std::chrono::milliseconds duration) {
  asio::steady_timer timer(loop, duration);
  timer.async_wait([&loop](const boost::system::error_code& ec) {
    // A cancelled wait reports an error and does not stop the loop.
    if (!ec) loop.stop();
  });
  // Clears the stopped state left by the previous slice.
  loop.restart();
  loop.Run();
}

void RunUntil(EventLoop& loop, const std::function<bool()>& done) {
  // 500 slices of 10 ms make the five-second limit.
  for (int i = 0; i < 500 && !done(); ++i) RunFor(loop, std::chrono::milliseconds(10));
}

}  // namespace kel::test
