#include "net/EventLoop.h"

#include <stdexcept>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

namespace kel {

// One thread runs everything, so the scheduler and the backend need no mutex (a lock and an
// unlock per queued operation otherwise). Asio sets the backend up with the first I/O object and
// reports a refusal as a system_error whose text ends in a source location; the operator needs
// the reason and where to look.
EventLoop::EventLoop() : asio::io_context(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE) {
  try {
    const asio::steady_timer first(*this);
  } catch (const boost::system::system_error& failure) {
#if defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)
    const std::string text = "cannot start the event loop on io_uring: " + failure.code().message() +
                             " (disabled by sysctl kernel.io_uring_disabled, or a system-call filter?)";
#else
    const std::string text = "cannot start the event loop: " + failure.code().message();
#endif
    throw std::runtime_error(text);
  }
}

}  // namespace kel
