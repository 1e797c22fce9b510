#include "protocol/ClusterInbound.h"

#include "protocol/Positions.h"

namespace kel {
namespace {

// The same test as the local relay: strictly closer than twice the range, in whole miles.
bool InRange(float lat1, float lon1, float lat2, float lon2, std::int32_t range) {
  return DistanceNm(lat1, lon1, lat2, lon2) < 2 * static_cast<std::int64_t>(range);
}

void Relay(ServerState& s, Handle handle, std::string_view line) {
  ++s.counters.linesRelayed;
  s.SendLine(handle, line);
}

}  // namespace

void RelayRemotePilotReport(ServerState& s, float latitude, float longitude, std::string_view line) {
  for (const t_atc& atc : s.atcs) {
    if (atc.active && InRange(latitude, longitude, atc.latitude, atc.longitude, atc.range)) Relay(s, atc.handle, line);
  }
}

void RelayRemoteAtcReport(ServerState& s, float latitude, float longitude, std::int32_t range, std::string_view line) {
  for (const t_avion& pilot : s.avions) {
    if (pilot.active && InRange(pilot.latitude, pilot.longitude, latitude, longitude, range)) {
      Relay(s, pilot.handle, line);
    }
  }
  for (const t_atc& atc : s.atcs) {
    if (atc.active && InRange(atc.latitude, atc.longitude, latitude, longitude, range)) Relay(s, atc.handle, line);
  }
}

void DeliverToStation(ServerState& s, StationKind kind, const std::string& callsign, std::string_view line) {
  if (kind == StationKind::Pilot) {
    const auto pilot = s.avions.Find(callsign);
    if (pilot && s.avions[*pilot].active) s.SendLine(s.avions[*pilot].handle, line);
  } else {
    const auto atc = s.atcs.Find(callsign);
    if (atc && s.atcs[*atc].active) s.SendLine(s.atcs[*atc].handle, line);
  }
}

void DeliverNotice(ServerState& s, std::string_view line) {
  for (const t_avion& pilot : s.avions) {
    if (pilot.active) s.SendLine(pilot.handle, line);
  }
  for (const t_atc& atc : s.atcs) {
    if (atc.active) s.SendLine(atc.handle, line);
  }
}

void RefuseLostSession(ServerState& s, StationKind kind, const std::string& callsign) {
  Handle handle = 0;
  if (kind == StationKind::Pilot) {
    const auto pilot = s.avions.Find(callsign);
    if (!pilot || !s.avions[*pilot].active) return;
    handle = s.avions[*pilot].handle;
  } else {
    const auto atc = s.atcs.Find(callsign);
    if (!atc || !s.atcs[*atc].active) return;
    handle = s.atcs[*atc].handle;
  }
  s.SendLine(handle, texts::kDuplicateHead + callsign + texts::kDuplicateTail);
  s.CloseClient(handle);
}

}  // namespace kel
