#include "net/LoopWaker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

namespace kel {

LoopWaker::LoopWaker(asio::io_context& io, std::function<void()> onWake)
    : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), descriptor_(io), onWake_(std::move(onWake)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  descriptor_.assign(fd_);
  Arm();
}

void LoopWaker::Wake() {
  const std::uint64_t one = 1;
  // The counter only grows; a full counter (never reached) would still leave the loop woken.
  [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
}

void LoopWaker::Arm() {
  descriptor_.async_wait(asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code& ec) {
    if (ec) return;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(fd_, &count, sizeof count);
    onWake_();
    Arm();
  });
}

}  // namespace kel
