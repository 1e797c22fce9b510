#include "protocol/FlightPlans.h"

#include <optional>

#include "core/Errors.h"
#include "protocol/ClusterInbound.h"
#include "protocol/Handlers.h"
#include "protocol/RemoteStations.h"

namespace kel {
namespace {

std::string FlightPlanLine(const std::string& pilot, const std::string& atc, const std::string& plan) {
  return texts::kFlightPlan + pilot + ":" + atc + ":" + plan;
}

void SendToActiveControllers(ServerState& s, const std::string& pilot, const std::string& plan) {
  for (const t_atc& atc : s.atcs) {
    if (atc.active) s.SendLine(atc.handle, FlightPlanLine(pilot, atc.callsign, plan));
  }
}

// The stored plans (all, or those of one date text) for a requesting station.
void SendStoredPlans(ServerState& s, Handle handle, const std::string& requester, const std::string& which) {
  const FlightPlanStore& store = s.flightPlans;
  const bool all = which == texts::kAllStoredPlans;
  for (std::size_t i = 0; i < store.size(); ++i) {
    if (all || store.fpDates[i] == which) {
      s.SendLine(handle, texts::kStoredFlightPlan + requester + ":" + store.fpCallsigns[i] + ":" + store.fpTexts[i]);
    }
  }
}

}  // namespace

Dispatch FileFlightPlan(ServerState& s, const Packet& p, StationIndex pilotIndex) {
  if (!p.HasField(2)) throw PacketError("a flight plan filing without a plan");
  const std::string plan = p.Join(2, p.FieldCount() - 1);
  t_avion& pilot = s.avions[*pilotIndex];
  pilot.flightPlan = plan;
  // In a cluster the rest waits for the cluster's store (PlanStored).
  if (s.cluster && s.cluster->PlanFiled(*pilotIndex, plan)) return Dispatch::Continue;
  SendToActiveControllers(s, pilot.callsign, plan);
  s.flightPlans.File(pilot.callsign, plan);
  SaveFlightPlanFile(s.flightPlans, s.FlightPlanPath());
  // Acknowledged only once the plan is in the file: a save that throws leaves the plan in
  // memory, is logged as a packet error, and tells the pilot nothing.
  s.SendLine(pilot.handle, texts::kFlightPlanAckHead + pilot.callsign + texts::kFlightPlanAckTail);
  return Dispatch::Continue;
}

namespace {

// In a cluster the pilot's record is on the node it logged in on last; its plan there is the one
// it filed or was handed back, which the store holds.
std::optional<std::string> PlanOfPilotElsewhere(const ServerState& s, const std::string& callsign, bool recordHere) {
  if (!s.cluster || !s.cluster->Known(StationKind::Pilot, callsign)) return std::nullopt;
  if (recordHere && !s.cluster->HeldElsewhere(StationKind::Pilot, callsign)) return std::nullopt;
  const auto stored = s.flightPlans.Find(callsign);
  return stored ? s.flightPlans.fpTexts[*stored] : std::string();
}

}  // namespace

Dispatch AnswerAtcFlightPlanQuery(ServerState& s, const Packet& p, StationIndex atcIndex) {
  const t_atc& atc = s.atcs[*atcIndex];
  const auto pilot = s.avions.Find(p.Field(3));
  if (const auto plan = PlanOfPilotElsewhere(s, p.Field(3), pilot.has_value())) {
    s.SendLine(atc.handle, FlightPlanLine(p.Field(3), atc.callsign, *plan));
  } else if (pilot) {
    const t_avion& record = s.avions[*pilot];
    s.SendLine(atc.handle, FlightPlanLine(record.callsign, atc.callsign, record.flightPlan));
  }
  return Dispatch::Continue;
}

Dispatch AnswerStoredPlansForAtc(ServerState& s, const Packet& p, StationIndex atcIndex) {
  const t_atc& atc = s.atcs[*atcIndex];
  SendStoredPlans(s, atc.handle, atc.callsign, p.Field(3));
  return Dispatch::Continue;
}

Dispatch AnswerStoredPlansForPilot(ServerState& s, const Packet& p, StationIndex pilotIndex) {
  const t_avion& pilot = s.avions[*pilotIndex];
  SendStoredPlans(s, pilot.handle, pilot.callsign, p.Field(3));
  return Dispatch::Continue;
}

void HandBackFlightPlan(ServerState& s, std::size_t pilotIndex) {
  const auto stored = s.flightPlans.Find(s.avions[pilotIndex].callsign);
  if (!stored) return;
  t_avion& pilot = s.avions[pilotIndex];
  pilot.flightPlan = s.flightPlans.fpTexts[*stored];
  s.SendLine(pilot.handle, texts::kFlightPlanHandBack + pilot.callsign + ":" + pilot.flightPlan);
  SendToActiveControllers(s, pilot.callsign, pilot.flightPlan);
  if (s.cluster) s.cluster->PlanHandedBack(pilot.callsign, pilot.flightPlan);
}

void PushFlightPlans(ServerState& s, std::size_t atcIndex) {
  const t_atc& atc = s.atcs[atcIndex];
  for (const t_avion& pilot : s.avions) {
    if (!pilot.flightPlan.empty()) s.SendLine(atc.handle, FlightPlanLine(pilot.callsign, atc.callsign, pilot.flightPlan));
  }
  // The pilots live on other nodes, with the plans their records held at their node's last roster.
  if (s.cluster) {
    for (const auto& pilot : s.cluster->RemoteStations(StationKind::Pilot)) {
      if (!pilot->flightPlan.empty()) s.SendLine(atc.handle, FlightPlanLine(pilot->callsign, atc.callsign, pilot->flightPlan));
    }
  }
  s.atcs[atcIndex].fpPushPending = false;
}

bool PlanStored(ServerState& s, const std::string& filer, const std::string& plan, bool acknowledge) {
  SendToActiveControllers(s, filer, plan);
  try {
    SaveFlightPlanFile(s.flightPlans, s.FlightPlanPath());
  } catch (const std::exception& failure) {
    s.log.Append(s.NowText() + ":" + failure.what());
    return false;
  }
  if (!acknowledge) return true;
  // The filer's record, as the filing found it: by its exact callsign, active or not.
  if (const auto pilot = s.avions.Find(filer)) {
    s.SendLine(s.avions[*pilot].handle, texts::kFlightPlanAckHead + filer + texts::kFlightPlanAckTail);
  }
  return true;
}

void SavePlansQuietly(ServerState& s) {
  try {
    SaveFlightPlanFile(s.flightPlans, s.FlightPlanPath());
  } catch (const std::exception& failure) {
    s.log.Append(s.NowText() + ":" + failure.what());
  }
}

void DeliverPlanToControllers(ServerState& s, const std::string& pilot, const std::string& plan) {
  SendToActiveControllers(s, pilot, plan);
}

}  // namespace kel
