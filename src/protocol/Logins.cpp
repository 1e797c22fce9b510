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

void Refuse(ServerState& s, Handle sender, const std::string& line) {
  s.SendLine(sender, line);
  s.CloseClient(sender);
}

struct SlotLogin {
  t_slot ServerState::*slot;
  const std::optional<std::string> ServerState::*password;
  const char* alreadyConnected;
};

// The three single-place logins: a taken slot refuses whatever the credentials.
bool TakeSlot(ServerState& s, const Packet& p, const SlotLogin& login) {
  t_slot& slot = s.*login.slot;
  if (slot.connected) {
    Refuse(s, p.Sender(), login.alreadyConnected);
    return false;
  }
  if (p.Field(2) != texts::kServerName || !PasswordMatches(s.*login.password, p.Field(3))) {
    Refuse(s, p.Sender(), texts::kRefused);
    return false;
  }
  slot.handle = p.Sender();
  slot.address = p.Address();
  slot.connected = true;
  return true;
}

}  // namespace

Dispatch LoginMeteo(ServerState& s, const Packet& p, StationIndex) {
  if (TakeSlot(s, p, {&ServerState::meteo, &ServerState::meteoPassword, texts::kMeteoAlreadyConnected})) {
    s.SendLine(s.meteo.handle, texts::kMeteoWelcome + s.TimeText(s.startTime));
  }
  return Dispatch::Continue;
}

Dispatch LoginAdmin(ServerState& s, const Packet& p, StationIndex) {
  if (!TakeSlot(s, p, {&ServerState::admin, &ServerState::adminPassword, texts::kAdminAlreadyConnected})) {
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
  if (TakeSlot(s, p, {&ServerState::controlAI, &ServerState::adminPassword, texts::kControlAIAlreadyConnected})) {
    s.SendLine(s.controlAI.handle, texts::kControlAIWelcome + s.TimeText(s.startTime));
  }
  return Dispatch::Continue;
}

Dispatch LoginPilot(ServerState& s, const Packet& p, StationIndex) {
  const Handle sender = p.Sender();
  if (p.Field(2) != texts::kServerName || !PasswordMatches(s.clientPassword, p.Field(3))) {
    Refuse(s, sender, texts::kRefused);
    return Dispatch::Continue;
  }
  const std::string callsign = p.CallsignAfter(3);
  auto index = s.avions.Find(callsign);
  if (index && s.avions[*index].active) {
    Refuse(s, sender, texts::kDuplicateHead + callsign + texts::kDuplicateTail);
    return Dispatch::End;
  }
  // Every field is read before the record changes, so a short packet leaves no half login.
  const std::string& info1 = p.Field(4);
  const std::string& info2 = p.Field(5);
  const std::string& info3 = p.Field(6);
  if (!index) index = s.AppendPilot(callsign);
  s.avions.SetHandle(*index, sender);
  t_avion& pilot = s.avions[*index];
  pilot.active = true;
  pilot.address = p.Address();
  pilot.loginInfo1 = info1;
  pilot.loginInfo2 = info2;
  pilot.loginInfo3 = info3;
  pilot.connectTime = pilot.lastSeen = CurrentTime(s.clock);
  pilot.lastSeenSteady = s.clock.Steady();
  s.SendLine(sender, texts::kStationWelcomeHead + callsign + texts::kStationWelcomeTail);
  SendMetarBoard(s, *index);
  SendZuluTime(s, sender);
  HandBackFlightPlan(s, *index);
  if (s.admin.connected) SendPilotList(s, s.admin.handle);
  return Dispatch::Continue;
}

Dispatch LoginAtc(ServerState& s, const Packet& p, StationIndex) {
  const Handle sender = p.Sender();
  if (p.Field(1) != texts::kServerName || !PasswordMatches(s.clientPassword, p.Field(4))) {
    Refuse(s, sender, texts::kRefused);
    return Dispatch::Continue;
  }
  const std::string callsign = p.CallsignAfter(3);
  auto index = s.atcs.Find(callsign);
  if (index && s.atcs[*index].active) {
    Refuse(s, sender, texts::kDuplicateHead + callsign + texts::kDuplicateTail);
    return Dispatch::End;
  }
  if (!index) index = s.AppendAtc(callsign);
  s.atcs.SetHandle(*index, sender);
  t_atc& atc = s.atcs[*index];
  atc.fpPushPending = true;
  atc.active = true;
  atc.address = p.Address();
  atc.connectTime = atc.lastSeen = CurrentTime(s.clock);
  atc.lastSeenSteady = s.clock.Steady();
  const std::string welcome = texts::kStationWelcomeHead + callsign + texts::kStationWelcomeTail;
  s.SendLine(sender, welcome);
  s.SendLine(sender, welcome);
  if (s.admin.connected) SendAtcList(s, s.admin.handle);
  return Dispatch::Continue;
}

}  // namespace kel
