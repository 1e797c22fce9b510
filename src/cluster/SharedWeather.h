#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/ClusterBus.h"
#include "weather/MetarBoard.h"

namespace kel::cluster {

/// The cluster's one weather board and zulu clock: a single key of a bucket, rewritten whole by
/// each change, each write expecting the revision its writer last saw. So every change applies
/// to the latest board, and every node sees the same order of changes.
struct SharedWeather {
  MetarBoard board;
  bool zuluActive = false;
  std::uint64_t zuluSetMs = 0;    // the time of day the clock was set to, in ms
  std::uint64_t zuluSetAtMs = 0;  // when, in ms since 1970 (UTC): each node runs it on from there
  std::uint64_t rolloverDay = 0;  // the last day whose rollover cleared board and clock
};

/// One write: the change that made it, and its effect on the board.
struct WeatherChange {
  std::string origin;      // the node that made it
  std::uint64_t id = 0;    // the change's number on its node
  WeatherOp op;
  std::uint64_t atMs = 0;  // SetZulu: when it was set, ms since 1970
  bool listChanged = false;  // a station came or went: the administrator gets the list
};

std::string Encode(const SharedWeather& state, const WeatherChange& change);
/// False when the value is not one this version wrote.
bool Decode(std::string_view value, SharedWeather& state, WeatherChange& change);

/// Applies the change to the state as one server applies the packet to its own board and clock;
/// false when it changes nothing worth a write (a rollover of a day already rolled over).
bool Apply(SharedWeather& state, WeatherChange& change);

}  // namespace kel::cluster
