#pragma once

#include <time.h>

#include <cstdint>

namespace kel::load {

// Monotonic so that schedules and latencies survive changes of the system time.
inline std::int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

inline constexpr std::int64_t kNsPerSecond = 1'000'000'000LL;
inline constexpr std::int64_t kNsPerMs = 1'000'000LL;

inline std::int64_t SecondsToNs(double seconds) { return static_cast<std::int64_t>(seconds * 1e9); }

}  // namespace kel::load
