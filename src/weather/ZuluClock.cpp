/*
 * Moves the zulu time on by the steady clock's elapsed time, converted to a fraction of a day.
 */
#include "weather/ZuluClock.h"

namespace kel {

void ZuluClock::Set(DateTimeValue time, DateTimeValue wallTimeOfDay, std::chrono::steady_clock::time_point now) {
  zuluTime = time;
  zuluRef = wallTimeOfDay;
  steadyRef = now;
  zuluActive = true;
}

void ZuluClock::Advance(DateTimeValue wallTimeOfDay, std::chrono::steady_clock::time_point now) {
  // Elapsed seconds divided by 86400, e.g. 30 s adds about 0.000347 of a day.
  zuluTime += std::chrono::duration<double>(now - steadyRef).count() / 86400.0;
  zuluRef = wallTimeOfDay;
  steadyRef = now;
}

}  // namespace kel
