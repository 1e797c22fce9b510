#include "protocol/ClusterInbound.h"

#include <optional>

namespace kel {
namespace {

// The handle of the live session of this callsign here, if it has one.
std::optional<Handle> LiveHandle(const ServerState& s, StationKind kind, const std::string& callsign) {
  if (kind == StationKind::Pilot) {
    const auto pilot = s.avions.Find(callsign);
    if (pilot && s.avions[*pilot].active) return s.avions[*pilot].handle;
  } else {
    const auto atc = s.atcs.Find(callsign);
    if (atc && s.atcs[*atc].active) return s.atcs[*atc].handle;
  }
  return std::nullopt;
}

}  // namespace

// The relay index answers for a position outside the tables as for one inside: the same exact
// test, the same table order, without scanning the tables.
void RelayRemotePilotReport(ServerState& s, float latitude, float longitude, std::string_view line) {
  s.relay.ControllersReaching(latitude, longitude, s.recipients);
  s.RelayToActive(s.atcs, s.recipients, line);
}

void RelayRemoteAtcReport(ServerState& s, float latitude, float longitude, std::int32_t range, std::string_view line) {
  s.relay.PilotsWithin(latitude, longitude, range, s.recipients);
  s.RelayToActive(s.avions, s.recipients, line);
  s.relay.ControllersWithin(latitude, longitude, range, s.recipients);
  s.RelayToActive(s.atcs, s.recipients, line);
}

void DeliverToStation(ServerState& s, StationKind kind, const std::string& callsign, std::string_view line) {
  if (const auto handle = LiveHandle(s, kind, callsign)) s.SendLine(*handle, line);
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
  const auto handle = LiveHandle(s, kind, callsign);
  if (!handle) return;
  s.SendLine(*handle, texts::kDuplicateHead + callsign + texts::kDuplicateTail);
  s.CloseClient(*handle);
}

}  // namespace kel
