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
  // Every position report reads the clock; the time zone lookup is needed once a second only.
  if (seconds != cachedSecond_) {
    localtime_r(&seconds, &cachedLocal_);
    cachedDate_ = EncodeDate(cachedLocal_.tm_year + 1900, cachedLocal_.tm_mon + 1, cachedLocal_.tm_mday);
    cachedSecond_ = seconds;
  }
  return cachedDate_ + EncodeTime(cachedLocal_.tm_hour, cachedLocal_.tm_min, cachedLocal_.tm_sec, static_cast<int>(ms));
}

}  // namespace kel
