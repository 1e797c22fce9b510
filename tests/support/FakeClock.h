#pragma once

#include <chrono>

#include "core/Clock.h"

namespace kel::test {

/// A clock that moves only when told to: wall time and steady time advance together.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(DateTimeValue now = EncodeDate(2024, 12, 14) + EncodeTime(9, 30, 5)) : now_(now) {}

  DateTimeValue Now() const override { return now_; }
  std::chrono::steady_clock::time_point Steady() const override { return steady_; }

  /// Moves both clocks forward.
  void Advance(std::chrono::milliseconds step);
  /// Sets the wall clock only (a change of the system time); steady time does not move.
  void SetWallClock(DateTimeValue now) { now_ = now; }

 private:
  DateTimeValue now_;
  std::chrono::steady_clock::time_point steady_{};
};

}  // namespace kel::test
