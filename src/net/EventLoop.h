#pragma once

#include <boost/asio/io_context.hpp>

namespace kel {

namespace asio = boost::asio;

/// The server's io_context, its kernel side (io_uring or epoll) set up at once, so that a kernel
/// or a sandbox that refuses it stops the start before anything listens. It takes no locks: only
/// the thread that runs it may touch it or anything on it (no post from another thread: a thread
/// that must reach the loop wakes it through a LoopWaker).
class EventLoop : public asio::io_context {
 public:
  /// Throws std::runtime_error with a one-line reason when the system refuses the event loop.
  EventLoop();
};

}  // namespace kel
