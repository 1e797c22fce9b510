#pragma once

#include "protocol/ServerState.h"

namespace kel {

/// Sends the count of active pilots, then one line per active pilot in table order.
void SendPilotList(ServerState& s, Handle handle);
/// Sends the count of active controllers, then one line per active controller.
void SendAtcList(ServerState& s, Handle handle);
/// Sends the number of METAR entries, then one line per entry in board order.
void SendMetarList(ServerState& s, Handle handle);

}  // namespace kel
