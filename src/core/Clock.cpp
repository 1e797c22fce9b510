#include "core/Clock.h"

#include <cmath>
#include <ctime>

namespace kel {

DateTimeValue CurrentTime(const Clock& clock) {
  const DateTimeValue now = clock.Now();
  return now - std::floor(now);
}

DateTimeValue CurrentDate(const Clock& clock) { return std::floor(clock.Now()); }

DateTimeValue SystemClock::Now() const {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms));
}

}  // namespace kel
