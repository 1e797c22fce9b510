#pragma once

#include <chrono>

#include "core/DateTime.h"

namespace kel {

/// The simulation's own clock: set by an operator, then running at the speed of real time.
/// It moves by the steady clock, so a wall-clock midnight or a change of the system time does
/// not make it jump.
struct ZuluClock {
  DateTimeValue zuluTime = 0;
  DateTimeValue zuluRef = 0;  // wall time of day of the last set or advance
  bool zuluActive = false;
  std::chrono::steady_clock::time_point steadyRef{};

  /// Sets the clock to `time` and starts it.
  void Set(DateTimeValue time, DateTimeValue wallTimeOfDay, std::chrono::steady_clock::time_point now);
  /// Adds the real time passed since the last set or advance.
  void Advance(DateTimeValue wallTimeOfDay, std::chrono::steady_clock::time_point now);
};

}  // namespace kel
