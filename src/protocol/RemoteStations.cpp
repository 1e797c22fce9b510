/*
 * Sends the connected administrator a fresh pilot or controller list when another node's station
 * logs in or leaves; with no administrator, nothing is sent.
 */
#include "protocol/RemoteStations.h"

#include "protocol/AdminFeed.h"

namespace kel {

void RemotePresenceChanged(ServerState& s, StationKind kind) {
  if (!s.admin.connected) return;
  if (kind == StationKind::Pilot) {
    SendPilotList(s, s.admin.handle);
  } else {
    SendAtcList(s, s.admin.handle);
  }
}

}  // namespace kel
