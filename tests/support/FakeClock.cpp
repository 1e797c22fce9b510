/*
 * Moves wall time, counted in days, and steady time forward together.
 */
#include "support/FakeClock.h"

namespace kel::test {

void FakeClock::Advance(std::chrono::milliseconds step) {
  // A day holds 86400000 ms, so a 90-minute step adds 5400000 / 86400000 = 0.0625.
  now_ += static_cast<double>(step.count()) / 86400000.0;
  steady_ += step;
}

}  // namespace kel::test
