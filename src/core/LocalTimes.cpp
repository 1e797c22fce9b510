#include "core/LocalTimes.h"

#include <cmath>
#include <ctime>

namespace kel {
namespace {

// Day 25569 of the records' day count is 1970-01-01.
constexpr double kUnixEpochDay = 25569.0;

std::int64_t FloorDiv(std::int64_t value, std::int64_t by) { return value / by - (value % by < 0 ? 1 : 0); }

// The offset from UTC of a local time, as the time zone gives it for that very time.
std::int64_t OffsetAt(std::int64_t localSeconds) {
  const std::time_t asIfUtc = static_cast<std::time_t>(localSeconds);
  std::tm parts{};
  gmtime_r(&asIfUtc, &parts);
  parts.tm_isdst = -1;  // let the zone say whether summer time was in force
  const std::time_t utc = std::mktime(&parts);
  if (utc == static_cast<std::time_t>(-1)) return 0;
  return localSeconds - static_cast<std::int64_t>(utc);
}

}  // namespace

std::int64_t LocalTimes::OffsetSeconds(std::int64_t localSeconds) {
  const std::int64_t minute = FloorDiv(localSeconds, 60);
  auto [at, fresh] = offsetByMinute_.try_emplace(minute, 0);
  if (fresh) at->second = OffsetAt(minute * 60);
  return at->second;
}

std::int64_t LocalTimes::UtcSeconds(DateTimeValue local) {
  const auto localSeconds = static_cast<std::int64_t>(std::llround((local - kUnixEpochDay) * 86400.0));
  return localSeconds - OffsetSeconds(localSeconds);
}

std::int64_t LocalTimes::UtcMillis(DateTimeValue local) {
  const auto localMillis = static_cast<std::int64_t>(std::llround((local - kUnixEpochDay) * 86400000.0));
  return localMillis - OffsetSeconds(FloorDiv(localMillis, 1000)) * 1000;
}

DateTimeValue LocalFromUtcMillis(std::int64_t utcMillis) {
  const std::int64_t seconds = FloorDiv(utcMillis, 1000);
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  localtime_r(&t, &parts);
  return EncodeDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday) +
         EncodeTime(parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(utcMillis - seconds * 1000));
}

}  // namespace kel
