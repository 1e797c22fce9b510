#include "protocol/ClusterInbound.h"
#include "protocol/Handlers.h"

namespace kel {
namespace {

// Sends to the station of this callsign, as if every node's records were in one table: a live
// session wherever it is comes first, then the record this node keeps of a station gone (whose
// connection is closed, so the line goes nowhere). True when the callsign has a record anywhere,
// which ends the search as a found record does.
template <typename Table>
bool SendToStation(ServerState& s, const Table& table, StationKind kind, const std::string& callsign,
                   std::string_view line) {
  const auto local = table.Find(callsign);
  if (local && table[*local].active) {
    s.SendLine(table[*local].handle, line);
    return true;
  }
  if (s.cluster && s.cluster->SendToStation(kind, callsign, line)) return true;
  if (local) {
    s.SendLine(table[*local].handle, line);
    return true;
  }
  return s.cluster && s.cluster->Known(kind, callsign);
}

bool SendToController(ServerState& s, const std::string& callsign, std::string_view line) {
  return SendToStation(s, s.atcs, StationKind::Atc, callsign, line);
}

}  // namespace

Dispatch TextMessage(ServerState& s, const Packet& p, StationIndex) {
  const std::string& to = p.Field(1);
  const std::string_view line = p.Line();
  // A pilot of that callsign is preferred to a controller of the same callsign.
  if (SendToStation(s, s.avions, StationKind::Pilot, to, line)) return Dispatch::End;
  return SendToController(s, to, line) ? Dispatch::End : Dispatch::Continue;
}

Dispatch HandOff(ServerState& s, const Packet& p, StationIndex) {
  return SendToController(s, p.Field(1), p.Line()) ? Dispatch::End : Dispatch::Continue;
}

Dispatch AtisQuery(ServerState& s, const Packet& p, StationIndex) {
  return SendToController(s, p.Field(1), p.Join(0, 2)) ? Dispatch::End : Dispatch::Continue;
}

Dispatch Notice(ServerState& s, const Packet& p, StationIndex) {
  const std::string& line = p.Field(0);
  DeliverNotice(s, line);
  if (s.cluster) s.cluster->SendToAll(Broadcast::Notice, line);
  return Dispatch::Continue;
}

Dispatch ControlAIBroadcast(ServerState& s, const Packet& p, StationIndex) {
  s.SendToEveryPilot(p.Line());
  if (s.cluster) s.cluster->SendToAll(Broadcast::EveryPilot, p.Line());
  return Dispatch::Continue;
}

Dispatch AdminFailure(ServerState& s, const Packet& p, StationIndex) {
  const std::string& callsign = p.Field(3);
  const std::string line = texts::kAdminFailure + p.Field(4);
  const auto local = s.avions.Find(callsign);
  if ((!local || !s.avions[*local].active) && s.cluster &&
      s.cluster->SendToStation(StationKind::Pilot, callsign, line)) {
    return Dispatch::Continue;
  }
  s.SendLine(s.FindPilotHandle(callsign), line);
  return Dispatch::Continue;
}

}  // namespace kel
