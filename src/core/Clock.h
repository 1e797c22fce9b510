#pragma once

#include <chrono>
#include <ctime>

#include "core/DateTime.h"

namespace kel {

/// The server's sense of time, injected so tests can drive ticks and midnight without sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  /// Local date and time of day as a day count.
  virtual DateTimeValue Now() const = 0;
  /// A clock that never jumps, for measuring elapsed time.
  virtual std::chrono::steady_clock::time_point Steady() const = 0;
};

/// The time of day alone (the fraction of Now()).
DateTimeValue CurrentTime(const Clock& clock);
/// The date alone (the whole days of Now()).
DateTimeValue CurrentDate(const Clock& clock);

/// The real clock of the machine, in local time. Keeps the last second's local date and time, so
/// one clock must not be read from two threads at once.
class SystemClock final : public Clock {
 public:
  DateTimeValue Now() const override;
  std::chrono::steady_clock::time_point Steady() const override { return std::chrono::steady_clock::now(); }

 private:
  mutable std::time_t cachedSecond_ = -1;
  mutable std::tm cachedLocal_{};
  mutable DateTimeValue cachedDate_ = 0;
};

}  // namespace kel
