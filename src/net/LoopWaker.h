#pragma once

#include <functional>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "net/EventLoop.h"

namespace kel {

/// The one door from another thread into the loop. The loop takes no locks, so no other thread
/// may post to it; a thread calls Wake instead, which only writes to an eventfd the loop waits on.
class LoopWaker {
 public:
  /// `onWake` runs on the loop's thread, once for any number of Wake calls made before it runs.
  LoopWaker(asio::io_context& io, std::function<void()> onWake);
  LoopWaker(const LoopWaker&) = delete;
  LoopWaker& operator=(const LoopWaker&) = delete;

  /// Any thread, any time while the object lives.
  void Wake();

 private:
  void Arm();

  int fd_ = -1;  // owned by descriptor_
  asio::posix::stream_descriptor descriptor_;
  std::function<void()> onWake_;
};

}  // namespace kel
