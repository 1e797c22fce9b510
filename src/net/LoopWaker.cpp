#include "net/LoopWaker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

namespace kel {

LoopWaker::LoopWaker(EventLoop& loop, std::function<void()> onWake)
    : loop_(loop), fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), onWake_(std::move(onWake)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  try {
    loop_.Watch(fd_, *this);
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

LoopWaker::~LoopWaker() {
  loop_.Unwatch(fd_);
  ::close(fd_);
}

void LoopWaker::Wake() {
  const std::uint64_t one = 1;
  // The counter only grows; a full counter (never reached) would still leave the loop woken.
  [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
}

// The registration is level-triggered: reading the counter back to zero is what ends the wake.
void LoopWaker::OnReady(int, std::uint32_t) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(fd_, &count, sizeof count);
  onWake_();
}

}  // namespace kel
