#pragma once

#include "protocol/ServerState.h"

namespace kel {

/// The 10-second housekeeping tick: timeouts, flight plan push, administrator lists, the daily
/// rollover, the zulu clock. A failing step ends the tick; what the earlier steps did stays.
void Timer2Timer(ServerState& s);

/// Drops pilots silent for longer than the inactivity limit.
void CheckPilotTimeouts(ServerState& s);
/// Drops controllers silent for longer than twice the limit; pushes plans to new ones.
void CheckAtcTimeouts(ServerState& s);
/// Closes connections that have held no session for longer than the inactivity limit.
void CloseIdleConnections(ServerState& s);
/// Once a day: rotate the log, purge the flight plans, clear the METAR board, stop the zulu clock.
void DailyRollover(ServerState& s);

/// The day whose rollover is the first to come for a server started at `startDate`/`startTime`.
DateTimeValue FirstRolloverDay(DateTimeValue startDate, DateTimeValue startTime);

}  // namespace kel
