#include "protocol/AdminFeed.h"

#include <algorithm>

namespace kel {
namespace {

template <typename Table>
std::size_t CountActive(const Table& table) {
  return static_cast<std::size_t>(
      std::count_if(table.begin(), table.end(), [](const auto& record) { return record.active; }));
}

}  // namespace

void SendPilotList(ServerState& s, Handle handle) {
  s.SendLine(handle, texts::kNewPilotList + std::to_string(CountActive(s.avions)));
  for (const t_avion& pilot : s.avions) {
    if (!pilot.active) continue;
    s.SendLine(handle, texts::kPilotListEntry + pilot.callsign + ":" + pilot.address + ":" +
                           s.TimeText(pilot.connectTime) + ":" + s.TimeText(pilot.lastSeen) + ":" +
                           pilot.loginInfo2 + ":" + pilot.loginInfo3 + ":" + pilot.posField10);
  }
}

void SendAtcList(ServerState& s, Handle handle) {
  s.SendLine(handle, texts::kNewAtcList + std::to_string(CountActive(s.atcs)));
  for (const t_atc& atc : s.atcs) {
    if (!atc.active) continue;
    s.SendLine(handle, texts::kAtcListEntry + atc.callsign + ":" + atc.address + ":" + s.TimeText(atc.connectTime) +
                           ":" + s.TimeText(atc.lastSeen));
  }
}

void SendMetarList(ServerState& s, Handle handle) {
  s.SendLine(handle, texts::kNewMetarList + std::to_string(s.metar.size()));
  for (std::size_t i = 0; i < s.metar.size(); ++i) {
    s.SendLine(handle, texts::kMetarListEntry + s.metar.metarStations[i] + ":" + s.metar.metarTexts[i]);
  }
}

}  // namespace kel
