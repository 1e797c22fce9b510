#include "protocol/AdminFeed.h"

#include <algorithm>

#include "core/LocalTimes.h"
#include "protocol/RemoteStations.h"

namespace kel {
namespace {

template <typename Table>
std::size_t CountActive(const Table& table) {
  return static_cast<std::size_t>(
      std::count_if(table.begin(), table.end(), [](const auto& record) { return record.active; }));
}

// The stations of the other nodes come after the local ones; the list is taken once, so the
// count and the lines agree even if a line sent closes a connection meanwhile.
RemoteList Remote(const ServerState& s, StationKind kind) {
  return s.cluster ? s.cluster->RemoteStations(kind) : RemoteList{};
}

// A remote station's times, which its node sent in UTC, in this node's time zone and format.
std::string RemoteTimes(const ServerState& s, const RemoteStation& station) {
  return s.TimeText(LocalFromUtcMillis(station.loggedOnMs)) + ":" + s.TimeText(LocalFromUtcMillis(station.lastSeenMs));
}

}  // namespace

// A remote station shows its node's name where a local one shows its address.
void SendPilotList(ServerState& s, Handle handle) {
  const RemoteList remote = Remote(s, StationKind::Pilot);
  s.SendLine(handle, texts::kNewPilotList + std::to_string(CountActive(s.avions) + remote.size()));
  for (const t_avion& pilot : s.avions) {
    if (!pilot.active) continue;
    s.SendLine(handle, texts::kPilotListEntry + pilot.callsign + ":" + pilot.address + ":" +
                           s.TimeText(pilot.connectTime) + ":" + s.TimeText(pilot.lastSeen) + ":" +
                           pilot.loginInfo2 + ":" + pilot.loginInfo3 + ":" + pilot.posField10);
  }
  for (const auto& pilot : remote) {
    s.SendLine(handle, texts::kPilotListEntry + pilot->callsign + ":" + pilot->node + ":" + RemoteTimes(s, *pilot) +
                           ":" + pilot->loginInfo2 + ":" + pilot->loginInfo3 + ":" + pilot->posField10);
  }
}

void SendAtcList(ServerState& s, Handle handle) {
  const RemoteList remote = Remote(s, StationKind::Atc);
  s.SendLine(handle, texts::kNewAtcList + std::to_string(CountActive(s.atcs) + remote.size()));
  for (const t_atc& atc : s.atcs) {
    if (!atc.active) continue;
    s.SendLine(handle, texts::kAtcListEntry + atc.callsign + ":" + atc.address + ":" + s.TimeText(atc.connectTime) +
                           ":" + s.TimeText(atc.lastSeen));
  }
  for (const auto& atc : remote) {
    s.SendLine(handle, texts::kAtcListEntry + atc->callsign + ":" + atc->node + ":" + RemoteTimes(s, *atc));
  }
}

void SendMetarList(ServerState& s, Handle handle) {
  s.SendLine(handle, texts::kNewMetarList + std::to_string(s.metar.size()));
  for (std::size_t i = 0; i < s.metar.size(); ++i) {
    s.SendLine(handle, texts::kMetarListEntry + s.metar.metarStations[i] + ":" + s.metar.metarTexts[i]);
  }
}

}  // namespace kel
