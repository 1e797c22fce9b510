#include "protocol/ClusterInbound.h"


namespace kel {
namespace {

template <typename Table>
void RelayTo(ServerState& s, const Table& table, std::string_view line) {
  for (std::size_t i : s.recipients) {
    if (!table[i].active) continue;
    ++s.counters.linesRelayed;
    s.SendLine(table[i].handle, line);
  }
}

}  // namespace

// The relay index answers for a position outside the tables as for one inside: the same exact
// test, the same table order, without scanning the tables.
void RelayRemotePilotReport(ServerState& s, float latitude, float longitude, std::string_view line) {
  s.relay.ControllersReaching(latitude, longitude, s.recipients);
  RelayTo(s, s.atcs, line);
}

void RelayRemoteAtcReport(ServerState& s, float latitude, float longitude, std::int32_t range, std::string_view line) {
  s.relay.PilotsWithin(latitude, longitude, range, s.recipients);
  RelayTo(s, s.avions, line);
  s.relay.ControllersWithin(latitude, longitude, range, s.recipients);
  RelayTo(s, s.atcs, line);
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
