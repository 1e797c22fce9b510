#pragma once

#include <cstddef>
#include <optional>

#include "protocol/Packet.h"
#include "protocol/ServerState.h"

namespace kel {

/// Whether the packet's dispatch goes on with the next tests of the catalogue.
enum class Dispatch { Continue, End };

/// What the catalogue's sender check found: the record of the station that sent the packet.
using StationIndex = std::optional<std::size_t>;

// Logins.
Dispatch LoginMeteo(ServerState& s, const Packet& p, StationIndex);
Dispatch LoginAdmin(ServerState& s, const Packet& p, StationIndex);
Dispatch LoginControlAI(ServerState& s, const Packet& p, StationIndex);
Dispatch LoginPilot(ServerState& s, const Packet& p, StationIndex);
Dispatch LoginAtc(ServerState& s, const Packet& p, StationIndex);

// Position reports.
Dispatch PilotPosition(ServerState& s, const Packet& p, StationIndex pilot);
Dispatch AtcPosition(ServerState& s, const Packet& p, StationIndex atc);

// Directed messages and broadcasts.
Dispatch AdminFailure(ServerState& s, const Packet& p, StationIndex);
Dispatch ControlAIBroadcast(ServerState& s, const Packet& p, StationIndex);
Dispatch Notice(ServerState& s, const Packet& p, StationIndex);
Dispatch AtisQuery(ServerState& s, const Packet& p, StationIndex);
Dispatch TextMessage(ServerState& s, const Packet& p, StationIndex);
Dispatch HandOff(ServerState& s, const Packet& p, StationIndex);

// Flight plans.
Dispatch FileFlightPlan(ServerState& s, const Packet& p, StationIndex pilot);
Dispatch AnswerAtcFlightPlanQuery(ServerState& s, const Packet& p, StationIndex atc);
Dispatch AnswerStoredPlansForAtc(ServerState& s, const Packet& p, StationIndex atc);
Dispatch AnswerStoredPlansForPilot(ServerState& s, const Packet& p, StationIndex pilot);

// Weather and simulated time.
Dispatch SetZulu(ServerState& s, const Packet& p, StationIndex);
Dispatch StopZulu(ServerState& s, const Packet& p, StationIndex);
Dispatch StoreMetar(ServerState& s, const Packet& p, StationIndex);
Dispatch DeleteMetar(ServerState& s, const Packet& p, StationIndex);
Dispatch DeleteAllMetars(ServerState& s, const Packet& p, StationIndex);

}  // namespace kel
