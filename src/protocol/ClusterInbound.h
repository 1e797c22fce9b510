#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/ServerState.h"
#include "weather/MetarBoard.h"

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

/// The cluster's store holds a plan (the caller has rebuilt `s.flightPlans` with it): the file
/// follows, then the active controllers here get its line, then, when it was filed here, the
/// filing pilot its acknowledgement. A file that cannot be written leaves a line in the log and
/// the pilot without acknowledgement. Returns false then.
bool PlanStored(ServerState& s, const std::string& filer, const std::string& plan, bool acknowledge);
/// The store changed without a filing to tell (a purge, a copy brought up to date): the file follows.
void SavePlansQuietly(ServerState& s);
/// A plan handed back on another node: the active controllers here get its line.
void DeliverPlanToControllers(ServerState& s, const std::string& pilot, const std::string& plan);

/// Another node changed the shared board or clock; the caller has adopted the shared state with
/// AdoptWeather. The lines one server sends for that change go to the stations here.
void ApplyRemoteWeather(ServerState& s, const WeatherOp& op, bool listChanged);
/// Makes this node's board and clock the cluster's: the clock, when it runs, reads `zuluNow`.
void AdoptWeather(ServerState& s, const MetarBoard& board, bool zuluActive, DateTimeValue zuluNow);

}  // namespace kel
