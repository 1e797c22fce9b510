#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/ServerState.h"

namespace kel {

// What other nodes of a cluster hand to this node's stations. Each runs on the loop thread, as a
// handler of its own, and applies the rule a single server applies to its own tables.

/// A pilot's report from another node: to every active controller here closer than twice its range.
void RelayRemotePilotReport(ServerState& s, float latitude, float longitude, std::string_view line);
/// A controller's report from another node: to every active pilot, then every active controller
/// here, closer than twice the reporting controller's range.
void RelayRemoteAtcReport(ServerState& s, float latitude, float longitude, std::int32_t range, std::string_view line);
/// A line for the live session of this callsign here; nothing if it has none.
void DeliverToStation(ServerState& s, StationKind kind, const std::string& callsign, std::string_view line);
/// "#DA": every active pilot, then every active controller.
void DeliverNotice(ServerState& s, std::string_view line);
/// Another node holds the callsign this node's live session has: that session is refused as a
/// duplicate login would have been, and its connection closed.
void RefuseLostSession(ServerState& s, StationKind kind, const std::string& callsign);

}  // namespace kel
