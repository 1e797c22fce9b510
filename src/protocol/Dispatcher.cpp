#include "protocol/Dispatcher.h"

#include <string_view>

#include "protocol/AdminFeed.h"
#include "protocol/Handlers.h"

namespace kel {
namespace {

/// How field 0 is compared with the kind text; always exact and case-sensitive.
enum class Match {
  Whole,   // the field equals the kind
  Prefix,  // the field begins with the kind (three characters, or one for "%"); the rest is a callsign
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
  int secret;                    // the field holding a password, never shown in the log; or -1
  Dispatch (*handler)(ServerState&, const Packet&, StationIndex);  // gets the sender's record
};

// clang-format off
constexpr CatalogueRow kCatalogue[] = {
  {Match::Whole,  "#CMETEO",     {},                 Sender::Anyone,        3,  LoginMeteo},
  {Match::Whole,  "#CADMIN",     {},                 Sender::Anyone,        3,  LoginAdmin},
  {Match::Whole,  "$ADMIN",      {{1, "FAILURE"}},   Sender::AdminSlot,     -1, AdminFailure},
  {Match::Whole,  "#CControlAI", {},                 Sender::Anyone,        3,  LoginControlAI},
  {Match::Whole,  "$ControlAI",  {},                 Sender::ControlAISlot, -1, ControlAIBroadcast},
  {Match::Prefix, "#AP",         {},                 Sender::Anyone,        3,  LoginPilot},
  {Match::Whole,  "@S",          {},                 Sender::PilotField1,   -1, PilotPosition},
  {Match::Whole,  "@N",          {},                 Sender::PilotField1,   -1, PilotPosition},
  {Match::Whole,  "@Y",          {},                 Sender::PilotField1,   -1, PilotPosition},
  {Match::Prefix, "$FP",         {},                 Sender::PilotField0,   -1, FileFlightPlan},
  {Match::Prefix, "#AA",         {},                 Sender::Anyone,        4,  LoginAtc},
  {Match::Prefix, "%",           {},                 Sender::AtcField0,     -1, AtcPosition},
  {Match::Prefix, "#DA",         {},                 Sender::StationField0, -1, Notice},
  {Match::Prefix, "$CQ",         {{2, "ATIS"}},      Sender::StationField0, -1, AtisQuery},
  {Match::Prefix, "$CQ",         {{2, "FP"}},        Sender::AtcField0,     -1, AnswerAtcFlightPlanQuery},
  {Match::Prefix, "$CQ",         {{2, "DEPOTFP"}},   Sender::AtcField0,     -1, AnswerStoredPlansForAtc},
  {Match::Prefix, "$CQ",         {{2, "DEPOTFPA"}},  Sender::PilotField0,   -1, AnswerStoredPlansForPilot},
  {Match::Prefix, "#TM",         {},                 Sender::StationField0, -1, TextMessage},
  {Match::Prefix, "$HO",         {},                 Sender::StationField0, -1, HandOff},
  {Match::Prefix, "$HA",         {},                 Sender::StationField0, -1, HandOff},
  {Match::Whole,  "ZULU",        {},                 Sender::Operator,      -1, SetZulu},
  {Match::Whole,  "METAR",       {},                 Sender::Operator,      -1, StoreMetar},
  {Match::Whole,  "DMETAR",      {},                 Sender::Operator,      -1, DeleteMetar},
  {Match::Whole,  "DALLMETAR",   {},                 Sender::Operator,      -1, DeleteAllMetars},
  {Match::Whole,  "DZULU",       {},                 Sender::Operator,      -1, StopZulu},
};
// clang-format on

bool Matches(const CatalogueRow& row, std::string_view field0) {
  // Every kind has a first character: most rows fail on it, before any longer comparison.
  if (field0.empty() || field0.front() != row.kind.front()) return false;
  return row.match == Match::Whole ? field0 == row.kind : field0.starts_with(row.kind);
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
bool SenderAllowed(const ServerState& s, const CatalogueRow& row, const Packet& packet, StationIndex& station) {
  const Handle sender = packet.Sender();
  switch (row.sender) {
    case Sender::Anyone: return true;
    case Sender::AdminSlot: return s.admin.HeldBy(sender);
    case Sender::ControlAISlot: return s.controlAI.HeldBy(sender);
    case Sender::Operator: return IsOperator(s, sender);
    case Sender::PilotField1: station = StationOf(s.avions, packet.Field(1), sender); break;
    case Sender::PilotField0: station = StationOf(s.avions, packet.CallsignAfter(row.kind.size()), sender); break;
    case Sender::AtcField0: station = StationOf(s.atcs, packet.CallsignAfter(row.kind.size()), sender); break;
    case Sender::StationField0: {
      const std::string callsign = packet.CallsignAfter(row.kind.size());
      return StationOf(s.avions, callsign, sender) || StationOf(s.atcs, callsign, sender) || IsOperator(s, sender);
    }
  }
  return station.has_value();
}

}  // namespace

void ProcessPacket(ServerState& state, const t_tranches& tranches, Handle sender, std::string_view line) {
  const Packet packet(tranches, sender, line);
  const std::string& field0 = packet.Field(0);
  for (const CatalogueRow& row : kCatalogue) {
    if (!Matches(row, field0) || !FurtherConditionHolds(row, packet)) continue;
    StationIndex station;
    if (!SenderAllowed(state, row, packet, station)) continue;
    if (row.handler(state, packet, station) == Dispatch::End) return;
  }
}

void ReleaseSessions(ServerState& s, Handle handle) {
  if (handle == s.admin.handle) s.admin.connected = false;
  if (handle == s.controlAI.handle) s.controlAI.connected = false;
  if (handle == s.meteo.handle) s.meteo.connected = false;
  if (const auto pilot = s.avions.LastWithHandle(handle)) {
    s.avions[*pilot].active = false;
    if (s.cluster) s.cluster->SessionClosed(StationKind::Pilot, *pilot);
    if (s.admin.connected) SendPilotList(s, s.admin.handle);
  }
  if (const auto atc = s.atcs.LastWithHandle(handle)) {
    s.atcs[*atc].active = false;
    if (s.cluster) s.cluster->SessionClosed(StationKind::Atc, *atc);
    if (s.admin.connected) SendAtcList(s, s.admin.handle);
  }
}

std::size_t PasswordTokenIndex(const t_tranches& tranches) {
  if (tranches.size() < 3) return tranches.size();
  for (const CatalogueRow& row : kCatalogue) {
    if (row.secret >= 0 && Matches(row, tranches[2])) return static_cast<std::size_t>(row.secret) + 2;
  }
  return tranches.size();
}

}  // namespace kel
