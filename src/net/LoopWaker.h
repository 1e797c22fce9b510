#pragma once

#include <functional>

#include "net/EventLoop.h"

namespace kel {

/// The one door from another thread into the loop. The loop takes no locks, so no other thread
/// may post to it; a thread calls Wake instead, which only writes to an eventfd the loop waits on.
class LoopWaker final : private FdWatcher {
 public:
  /// `onWake` runs on the loop's thread, once for any number of Wake calls made before it runs.
  LoopWaker(EventLoop& loop, std::function<void()> onWake);
  ~LoopWaker();
  LoopWaker(const LoopWaker&) = delete;
  LoopWaker& operator=(const LoopWaker&) = delete;

  /// Any thread, any time while the object lives.
  void Wake();

 private:
  void OnReady(int fd, std::uint32_t events) override;

  EventLoop& loop_;
  int fd_ = -1;
  std::function<void()> onWake_;
};

}  // namespace kel
