#pragma once

#include <cstdint>
#include <string>

#include "protocol/ServerState.h"

namespace kel {

/// A live pilot or controller of another node of the cluster, as that node last told: what the
/// administrator's lists and the status document show of a local record. Times are UTC
/// milliseconds since 1970, so nodes in different time zones each show them in their own.
struct RemoteStation {
  StationKind kind = StationKind::Pilot;
  std::string callsign;
  std::string node;             // the node that holds its connection
  std::int64_t loggedOnMs = 0;  // the last accepted login
  std::int64_t lastSeenMs = 0;  // the last login or report
  std::int64_t lastReportMs = 0;  // 0: no report yet
  float latitude = 0;
  float longitude = 0;
  // Pilots.
  std::string loginInfo1, loginInfo2, loginInfo3;
  std::string posField10;
  std::string lastReport;
  std::string flightPlan;
  // Controllers.
  std::int32_t range = 0;
  std::int32_t posField7 = 0;
  std::string posField1, posField2, posField4;
};

/// Another node's pilot or controller logged in or left: the administrator, if connected, gets
/// the fresh list of that kind, as for a local login or disconnect.
void RemotePresenceChanged(ServerState& s, StationKind kind);

}  // namespace kel
