#pragma once

#include "protocol/ServerState.h"

namespace kel {

/// Sends the count of active pilots, then one line per active pilot in table order, then one per
/// live pilot of the other nodes of a cluster.
void SendPilotList(ServerState& s, Handle handle);
/// Sends the count of active controllers, then one line per active controller, then those of the
/// other nodes.
void SendAtcList(ServerState& s, Handle handle);
/// Sends the number of METAR entries, then one line per entry in board order.
void SendMetarList(ServerState& s, Handle handle);

}  // namespace kel
