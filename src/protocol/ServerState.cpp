/*
 * Builds the log's start and rotation headers, gives the log a name before rotating or writing it
 * out, and keeps the relay index in step when pilots and controllers are appended to the tables.
 */
#include "protocol/ServerState.h"

#include "core/TextFile.h"

namespace kel {
namespace {

// A run that never finished starting has no start date yet; its log is named after today.
void NameLogIfNeeded(ServerState& s) {
  if (!s.log.Begun()) s.log.Begin(s.DateText(CurrentDate(s.clock)));
}

}  // namespace

std::vector<std::string> ServerState::StartLines() const {
  return {serverTitle + " " + DateText(CurrentDate(clock)), texts::kLogStars,
          texts::kLogOpenedOn + DateText(startDate) + texts::kLogAt + TimeText(startTime)};
}

std::vector<std::string> ServerState::RotationHeader() const {
  std::vector<std::string> header = StartLines();
  header.emplace_back(texts::kLogContinued);
  header.emplace_back(texts::kLogEllipsis);
  return header;
}


void ServerState::RotateLog() {
  NameLogIfNeeded(*this);
  log.RotateLog(RotationHeader());
}

void ServerState::WriteFinalLog() {
  NameLogIfNeeded(*this);
  log.WriteFinal();
}

void ServerState::SendToEveryPilot(std::string_view line) {
  // Every pilot record gets the line, inactive ones included, through whatever handle it last
  // held.
  for (const t_avion& pilot : avions) SendLine(pilot.handle, line);
}

std::size_t ServerState::AppendPilot(const std::string& callsign) {
  const std::size_t i = avions.Append(callsign);
  // The new index equals the relay's pilot count, as SetPilot requires, and the position starts at
  // 0, 0.
  relay.SetPilot(i, 0.0f, 0.0f);
  return i;
}

std::size_t ServerState::AppendAtc(const std::string& callsign) {
  const std::size_t i = atcs.Append(callsign);
  // A range of 0 gives the controller no reach until a report sets one.
  relay.SetAtc(i, 0.0f, 0.0f, 0);
  return i;
}

std::string ServerState::FlightPlanPath() const { return JoinPath(appDir, "liste_fp.txt"); }

}  // namespace kel
