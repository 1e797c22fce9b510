#pragma once

#include <cstddef>

#include "protocol/ServerState.h"

namespace kel {

/// At a pilot's login: one METAR line per report on the board, in board order.
void SendMetarBoard(ServerState& s, std::size_t pilot);
/// The zulu line to `handle`, only while the zulu clock runs.
void SendZuluTime(ServerState& s, Handle handle);
/// The tick's step: moves the running clock on, shows it, and tells the administrator.
void AdvanceZulu(ServerState& s);

}  // namespace kel
