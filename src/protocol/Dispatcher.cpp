#include "protocol/Dispatcher.h"

#include <string_view>

#include "protocol/AdminFeed.h"
#include "protocol/Handlers.h"

namespace kel {
namespace {

/// How field 0 is compared with the kind text; always exact and case-sensitive.
enum class Match {
  Whole,       // the field equals the kind
  FirstThree,  // the field's first three characters equal the kind
  FirstOne,    // the field's first character equals the kind
};

/// Who may send a packet of the kind; checked centrally before the handler runs.
enum class Sender {
  Anyone,
  AdminSlot,      // the connection holding the administrator slot
  ControlAISlot,  // the connection holding the AI-controller slot
  Operator,       // a connection holding the weather-feeder, administrator or AI-controller slot
  PilotField1,    // the pilot named in field 1, logged in on this connection
  PilotField0,    // the pilot named in field 0 after the kind, logged in on this connection
  AtcField0,      // the controller named in field 0 after the kind, logged in on this connection
  StationField0,  // a pilot or controller named in field 0 after the kind on this connection, or an operator
};

/// A test of one more field: the packet matches only if field `index` equals `text`.
struct FieldTest {
  std::size_t index = 0;
  std::string_view text;
};

/// One row of the catalogue. The rows are tried top to bottom on every packet; a row whose
/// match, further condition and sender check all pass runs its handler, which may end the
/// dispatch. No field 0 satisfies two kinds, so at most one handler runs for a packet.
struct CatalogueRow {
  Match match;                   // how field 0 is compared with `kind`
  std::string_view kind;         // the packet kind
  std::optional<FieldTest> when; // further condition on another field, or none
  Sender sender;                 // whose packets are acted on; others are ignored silently
  Dispatch (*handler)(ServerState&, const Packet&, StationIndex);  // gets the sender's record
};

// clang-format off
constexpr CatalogueRow kCatalogue[] = {
  {Match::Whole,      "#CMETEO",     {},                 Sender::Anyone,        LoginMeteo},
  {Match::Whole,      "#CADMIN",     {},                 Sender::Anyone,        LoginAdmin},
  {Match::Whole,      "$ADMIN",      {{1, "FAILURE"}},   Sender::AdminSlot,     AdminFailure},
  {Match::Whole,      "#CControlAI", {},                 Sender::Anyone,        LoginControlAI},
  {Match::Whole,      "$ControlAI",  {},                 Sender::ControlAISlot, ControlAIBroadcast},
  {Match::FirstThree, "#AP",         {},                 Sender::Anyone,        LoginPilot},
  {Match::Whole,      "@S",          {},                 Sender::PilotField1,   PilotPosition},
  {Match::Whole,      "@N",          {},                 Sender::PilotField1,   PilotPosition},
  {Match::Whole,      "@Y",          {},                 Sender::PilotField1,   PilotPosition},
  {Match::FirstThree, "$FP",         {},                 Sender::PilotField0,   FileFlightPlan},
  {Match::FirstThree, "#AA",         {},                 Sender::Anyone,        LoginAtc},
  {Match::FirstOne,   "%",           {},                 Sender::AtcField0,     AtcPosition},
  {Match::FirstThree, "#DA",         {},                 Sender::StationField0, Notice},
  {Match::FirstThree, "$CQ",         {{2, "ATIS"}},      Sender::StationField0, AtisQuery},
  {Match::FirstThree, "$CQ",         {{2, "FP"}},        Sender::AtcField0,     AnswerAtcFlightPlanQuery},
  {Match::FirstThree, "$CQ",         {{2, "DEPOTFP"}},   Sender::AtcField0,     AnswerStoredPlansForAtc},
  {Match::FirstThree, "$CQ",         {{2, "DEPOTFPA"}},  Sender::PilotField0,   AnswerStoredPlansForPilot},
  {Match::FirstThree, "#TM",         {},                 Sender::StationField0, TextMessage},
  {Match::FirstThree, "$HO",         {},                 Sender::StationField0, HandOff},
  {Match::FirstThree, "$HA",         {},                 Sender::StationField0, HandOff},
  {Match::Whole,      "ZULU",        {},                 Sender::Operator,      SetZulu},
  {Match::Whole,      "METAR",       {},                 Sender::Operator,      StoreMetar},
  {Match::Whole,      "DMETAR",      {},                 Sender::Operator,      DeleteMetar},
  {Match::Whole,      "DALLMETAR",   {},                 Sender::Operator,      DeleteAllMetars},
  {Match::Whole,      "DZULU",       {},                 Sender::Operator,      StopZulu},
};
// clang-format on

bool Matches(const CatalogueRow& row, const Packet& packet) {
  const std::string& field0 = packet.Field(0);
  switch (row.match) {
    case Match::Whole: return field0 == row.kind;
    case Match::FirstThree: return field0.size() >= 3 && std::string_view(field0).substr(0, 3) == row.kind;
    case Match::FirstOne: return !field0.empty() && field0.front() == row.kind.front();
  }
  return false;
}

bool FurtherConditionHolds(const CatalogueRow& row, const Packet& packet) {
  if (!row.when) return true;
  return packet.HasField(row.when->index) && packet.Field(row.when->index) == row.when->text;
}

bool IsOperator(const ServerState& s, Handle sender) {
  return s.meteo.HeldBy(sender) || s.admin.HeldBy(sender) || s.controlAI.HeldBy(sender);
}

// The station check: a record of the named callsign whose connection is the sender's.
template <typename Table>
StationIndex StationOf(const Table& table, const std::string& callsign, Handle sender) {
  const auto index = table.Find(callsign);
  if (index && table[*index].handle == sender) return index;
  return std::nullopt;
}

// Whether the packet may be acted on; `station` receives the sender's record where there is one.
bool SenderAllowed(const ServerState& s, Sender rule, const Packet& packet, StationIndex& station) {
  const Handle sender = packet.Sender();
  switch (rule) {
    case Sender::Anyone: return true;
    case Sender::AdminSlot: return s.admin.HeldBy(sender);
    case Sender::ControlAISlot: return s.controlAI.HeldBy(sender);
    case Sender::Operator: return IsOperator(s, sender);
    case Sender::PilotField1: station = StationOf(s.avions, packet.Field(1), sender); break;
    case Sender::PilotField0: station = StationOf(s.avions, packet.CallsignAfter(3), sender); break;
    case Sender::AtcField0:
      station = StationOf(s.atcs, packet.CallsignAfter(packet.Field(0).starts_with('%') ? 1 : 3), sender);
      break;
    case Sender::StationField0: {
      const std::string callsign = packet.CallsignAfter(3);
      return StationOf(s.avions, callsign, sender) || StationOf(s.atcs, callsign, sender) || IsOperator(s, sender);
    }
  }
  return station.has_value();
}

}  // namespace

void ProcessPacket(ServerState& state, const t_tranches& tranches) {
  const Packet packet(tranches);
  for (const CatalogueRow& row : kCatalogue) {
    if (!Matches(row, packet) || !FurtherConditionHolds(row, packet)) continue;
    StationIndex station;
    if (!SenderAllowed(state, row.sender, packet, station)) continue;
    if (row.handler(state, packet, station) == Dispatch::End) return;
  }
}

void ReleaseSessions(ServerState& s, Handle handle) {
  if (handle == s.admin.handle) s.admin.connected = false;
  if (handle == s.controlAI.handle) s.controlAI.connected = false;
  if (handle == s.meteo.handle) s.meteo.connected = false;
  if (const auto pilot = s.avions.LastWithHandle(handle)) {
    s.avions[*pilot].active = false;
    if (s.admin.connected) SendPilotList(s, s.admin.handle);
  }
  if (const auto atc = s.atcs.LastWithHandle(handle)) {
    s.atcs[*atc].active = false;
    if (s.admin.connected) SendAtcList(s, s.admin.handle);
  }
}

std::size_t PasswordTokenIndex(const t_tranches& tranches) {
  if (tranches.size() < 3) return tranches.size();
  const std::string& kind = tranches[2];
  // Field 3 holds the password of every login but the controller's, which has it in field 4.
  if (kind == "#CMETEO" || kind == "#CADMIN" || kind == "#CControlAI" || kind.starts_with("#AP")) return 5;
  if (kind.starts_with("#AA")) return 6;
  return tranches.size();
}

}  // namespace kel
