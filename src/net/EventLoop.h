#pragma once

#include <boost/asio/io_context.hpp>

namespace kel {

namespace asio = boost::asio;

/// The server's io_context, its kernel side (io_uring or epoll) set up at once, so that a kernel
/// or a sandbox that refuses it stops the start before anything listens.
class EventLoop : public asio::io_context {
 public:
  /// Throws std::runtime_error with a one-line reason when the system refuses the event loop.
  EventLoop();
};

}  // namespace kel
