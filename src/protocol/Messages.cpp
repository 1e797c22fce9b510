#include "protocol/Handlers.h"

namespace kel {
namespace {

// Sends to the controller with this callsign, if any; true when one was found.
bool SendToController(ServerState& s, const std::string& callsign, std::string_view line) {
  const auto atc = s.atcs.Find(callsign);
  if (!atc) return false;
  s.SendLine(s.atcs[*atc].handle, line);
  return true;
}

}  // namespace

Dispatch TextMessage(ServerState& s, const Packet& p, StationIndex) {
  const std::string& to = p.Field(1);
  const std::string_view line = p.Line();
  // A pilot of that callsign is preferred to a controller of the same callsign.
  if (const auto pilot = s.avions.Find(to)) {
    s.SendLine(s.avions[*pilot].handle, line);
    return Dispatch::End;
  }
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
  for (const t_avion& pilot : s.avions) {
    if (pilot.active) s.SendLine(pilot.handle, line);
  }
  for (const t_atc& atc : s.atcs) {
    if (atc.active) s.SendLine(atc.handle, line);
  }
  return Dispatch::Continue;
}

Dispatch ControlAIBroadcast(ServerState& s, const Packet& p, StationIndex) {
  s.SendToEveryPilot(p.Line());
  return Dispatch::Continue;
}

Dispatch AdminFailure(ServerState& s, const Packet& p, StationIndex) {
  const Handle pilot = s.FindPilotHandle(p.Field(3));
  s.SendLine(pilot, texts::kAdminFailure + p.Field(4));
  return Dispatch::Continue;
}

}  // namespace kel
