#pragma once

#include <cstdint>
#include <unordered_map>

#include "core/DateTime.h"

namespace kel {

/// Turns the records' local dates and times into time since 1970 in UTC, each with the UTC offset
/// in force at that time, so a time on the other side of a daylight-saving change keeps its own.
class LocalTimes {
 public:
  /// UTC seconds since 1970 of a local date and time. In the hour a clock change repeats, either
  /// of its two meanings.
  std::int64_t UtcSeconds(DateTimeValue local);
  /// The same to the millisecond.
  std::int64_t UtcMillis(DateTimeValue local);

 private:
  std::int64_t OffsetSeconds(std::int64_t localSeconds);

  // Offsets change on whole minutes, so one look-up in the time zone serves a whole minute.
  std::unordered_map<std::int64_t, std::int64_t> offsetByMinute_;
};

/// The local date and time of a moment given in UTC milliseconds since 1970.
DateTimeValue LocalFromUtcMillis(std::int64_t utcMillis);

}  // namespace kel
