/*
 * Moves events from library threads to the loop thread. Push asks for one wake per batch, and
 * Drain swaps the batch out before calling the handler without the lock, so a handler may push
 * again.
 */
#include "cluster/InboundQueue.h"

namespace kel::cluster {

void InboundQueue::Push(Event event) {
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    wake = !woken_;
    woken_ = true;
  }
  pushed_.notify_all();
  // One drain takes everything queued until it runs.
  if (wake) wake_();
}

void InboundQueue::Drain() {
  std::deque<Event> batch;
  {
    const std::lock_guard lock(mutex_);
    batch.swap(events_);
    woken_ = false;
  }
  for (Event& event : batch) handler_(event);
}

bool InboundQueue::DrainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    Drain();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    // This returns when something is pushed, or returns false when the deadline passes with
    // nothing new.
    if (!pushed_.wait_until(lock, deadline, [&] { return !events_.empty(); })) return false;
  }
}

}  // namespace kel::cluster
