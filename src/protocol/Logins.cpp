#include <cmath>
#include <optional>

#include "protocol/AdminFeed.h"
#include "protocol/Handlers.h"
#include "protocol/FlightPlans.h"
#include "protocol/Weather.h"

namespace kel {
namespace {

// Compares in time independent of where the texts differ, so a password cannot be guessed
// byte by byte from response times. An unset password matches nothing.
bool PasswordMatches(const std::optional<std::string>& expected, const std::string& given) {
  if (!expected) return false;
  const std::string& e = *expected;
  unsigned difference = e.size() == given.size() ? 0u : 1u;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(i < e.size() ? e[i] : 0);
  }
  return difference == 0;
}

// Who is logging in, for the report of a refusal.
struct Applicant {
  const char* kind;
  std::string callsign;
};

// The operator hears of the refusal before the close, while the address is still at hand.
void Refuse(ServerState& s, const Packet& p, const std::string& line, const Applicant& who, RefusalReason reason) {
  if (s.onLoginRefused) s.onLoginRefused({who.kind, who.callsign, p.Address(), reason});
  s.SendLine(p.Sender(), line);
  s.CloseClient(p.Sender());
}

// The server's name and the password, in the fields each login kind carries them; a client that
// fails is refused.
bool Authenticated(ServerState& s, const Packet& p, std::size_t nameField, std::size_t passwordField,
                   const std::optional<std::string>& password, const Applicant& who) {
  if (p.Field(nameField) == texts::kServerName && PasswordMatches(password, p.Field(passwordField))) return true;
  Refuse(s, p, texts::kRefused, who, RefusalReason::WrongPassword);
  return false;
}

// A callsign whose record is active, here or on another node, cannot log in again: the client is
// refused.
template <typename Table>
bool RefusedAsDuplicate(ServerState& s, const Table& table, std::optional<std::size_t> index, const Packet& p,
                        const Applicant& who, StationKind kind) {
  const bool here = index && table[*index].active;
  if (!here && !(s.cluster && s.cluster->HeldElsewhere(kind, who.callsign))) return false;
  Refuse(s, p, texts::kDuplicateHead + who.callsign + texts::kDuplicateTail, who, RefusalReason::DuplicateCallsign);
  return true;
}

// What every pilot or controller login writes into its record.
template <typename Table>
void OpenSession(ServerState& s, Table& table, std::size_t index, const Packet& p) {
  table.SetHandle(index, p.Sender());
  auto& record = table[index];
  record.active = true;
  record.address = p.Address();
  const DateTimeValue now = s.clock.Now();
  record.connectTime = record.lastSeen = now - std::floor(now);
  record.loggedOnAt = now;
  record.lastSeenSteady = s.clock.Steady();
}

struct SlotLogin {
  const char* kind;
  t_slot ServerState::*slot;
  const std::optional<std::string> ServerState::*password;
  const char* alreadyConnected;
};

// The three single-place logins: a taken slot refuses whatever the credentials.
bool TakeSlot(ServerState& s, const Packet& p, const SlotLogin& login) {
  t_slot& slot = s.*login.slot;
  const Applicant who{login.kind, p.CallsignAfter(2)};
  if (slot.connected) {
    Refuse(s, p, login.alreadyConnected, who, RefusalReason::SlotTaken);
    return false;
  }
  if (!Authenticated(s, p, 2, 3, s.*login.password, who)) return false;
  slot.handle = p.Sender();
  slot.address = p.Address();
  slot.connected = true;
  return true;
}

}  // namespace

Dispatch LoginMeteo(ServerState& s, const Packet& p, StationIndex) {
  if (TakeSlot(s, p, {"meteo", &ServerState::meteo, &ServerState::meteoPassword, texts::kMeteoAlreadyConnected})) {
    s.SendLine(s.meteo.handle, texts::kMeteoWelcome + s.TimeText(s.startTime));
  }
  return Dispatch::Continue;
}

Dispatch LoginAdmin(ServerState& s, const Packet& p, StationIndex) {
  if (!TakeSlot(s, p, {"admin", &ServerState::admin, &ServerState::adminPassword, texts::kAdminAlreadyConnected})) {
    return Dispatch::Continue;
  }
  const Handle admin = s.admin.handle;
  s.SendLine(admin, texts::kAdminWelcome + s.TimeText(s.startTime) + ":" + s.DateText(s.startDate));
  SendPilotList(s, admin);
  SendAtcList(s, admin);
  SendMetarList(s, admin);
  SendZuluTime(s, admin);
  return Dispatch::Continue;
}

Dispatch LoginControlAI(ServerState& s, const Packet& p, StationIndex) {
  if (TakeSlot(s, p, {"controlai", &ServerState::controlAI, &ServerState::adminPassword, texts::kControlAIAlreadyConnected})) {
    s.SendLine(s.controlAI.handle, texts::kControlAIWelcome + s.TimeText(s.startTime));
  }
  return Dispatch::Continue;
}

Dispatch LoginPilot(ServerState& s, const Packet& p, StationIndex) {
  const Handle sender = p.Sender();
  const Applicant who{"pilot", p.CallsignAfter(3)};
  if (!Authenticated(s, p, 2, 3, s.clientPassword, who)) return Dispatch::Continue;
  const std::string& callsign = who.callsign;
  auto index = s.avions.Find(callsign);
  if (RefusedAsDuplicate(s, s.avions, index, p, who, StationKind::Pilot)) return Dispatch::End;
  // Every field is read before the record changes, so a short packet leaves no half login.
  const std::string& info1 = p.Field(4);
  const std::string& info2 = p.Field(5);
  const std::string& info3 = p.Field(6);
  if (!index) index = s.AppendPilot(callsign);
  OpenSession(s, s.avions, *index, p);
  t_avion& pilot = s.avions[*index];
  pilot.loginInfo1 = info1;
  pilot.loginInfo2 = info2;
  pilot.loginInfo3 = info3;
  if (s.cluster) s.cluster->SessionOpened(StationKind::Pilot, *index);
  s.SendLine(sender, texts::kStationWelcomeHead + callsign + texts::kStationWelcomeTail);
  SendMetarBoard(s, *index);
  SendZuluTime(s, sender);
  HandBackFlightPlan(s, *index);
  if (s.admin.connected) SendPilotList(s, s.admin.handle);
  return Dispatch::Continue;
}

Dispatch LoginAtc(ServerState& s, const Packet& p, StationIndex) {
  const Handle sender = p.Sender();
  const Applicant who{"controller", p.CallsignAfter(3)};
  if (!Authenticated(s, p, 1, 4, s.clientPassword, who)) return Dispatch::Continue;
  const std::string& callsign = who.callsign;
  auto index = s.atcs.Find(callsign);
  if (RefusedAsDuplicate(s, s.atcs, index, p, who, StationKind::Atc)) return Dispatch::End;
  if (!index) index = s.AppendAtc(callsign);
  s.atcs[*index].fpPushPending = true;
  OpenSession(s, s.atcs, *index, p);
  if (s.cluster) s.cluster->SessionOpened(StationKind::Atc, *index);
  const std::string welcome = texts::kStationWelcomeHead + callsign + texts::kStationWelcomeTail;
  s.SendLine(sender, welcome);
  s.SendLine(sender, welcome);
  if (s.admin.connected) SendAtcList(s, s.admin.handle);
  return Dispatch::Continue;
}

}  // namespace kel
