#pragma once

#include <chrono>
#include <string>

#include "protocol/ServerState.h"

namespace kel {

/// What the status document says that the protocol's state does not hold.
struct StatusContext {
  std::string version;
  std::chrono::system_clock::time_point now;
  /// Local time minus UTC, to turn the records' local day counts into UTC.
  std::chrono::seconds utcOffset{0};
};

/// The status document: the server, every active pilot and controller, the METAR board.
/// Reads the state only; never writes an address, a handle or a password. Texts become UTF-8.
std::string BuildStatusJson(const ServerState& state, const StatusContext& context);

/// The machine's current offset of local time from UTC.
std::chrono::seconds LocalUtcOffset();

}  // namespace kel
