/*
 * Builds the in-memory protocol server used by the tests, and reads back the operations log. The
 * constructor wires the fake facility's events to the server state, sets the passwords and start
 * moment, and derives the first rollover day. Each login helper sends one handshake line on a new
 * connection.
 */
#include "support/ProtocolFixture.h"

#include <fstream>
#include <sstream>

#include "protocol/Housekeeping.h"

namespace kel::test {

std::vector<std::string> LinesSinceRotation(const OperationsLog& log) {
  std::vector<std::string> lines;
  // Before the log has begun there is no file to read, so only the pending lines are returned.
  if (log.Begun()) {
    std::ifstream file(log.CurrentPath(), std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    const std::string text = content.str();
    // Splits on CR LF; trailing bytes with no CR LF after them are not returned.
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      lines.push_back(text.substr(start, end - start));
    }
  }
  // Pending lines are appended after the file's lines.
  lines.insert(lines.end(), log.PendingLines().begin(), log.PendingLines().end());
  return lines;
}

// Members are built in declaration order (dir, clock, facility, log, state, events), so dir
// already has its path when log is built.
ProtocolFixture::ProtocolFixture() : log(dir.path()), state(facility, clock, log), events(state) {
  // Must precede any Connect, since receiving a line calls into these events.
  facility.SetEvents(events);
  state.appDir = dir.path();
  state.clientPassword = "pilotpw";
  state.adminPassword = "adminpw";
  state.meteoPassword = "meteopw";
  // 300 seconds as a fraction of a day: 300 / 86400 ≈ 0.00347.
  state.inactivityDays = 300.0f / 86400.0f;
  state.startTime = EncodeTime(9, 30, 5);
  state.startDate = EncodeDate(2024, 12, 14);
  // Reads startDate and startTime, so it must come after them.
  state.nextRolloverDay = FirstRolloverDay(state.startDate, state.startTime);
}

Handle ProtocolFixture::ConnectAndSend(const std::string& line, const std::string& address) {
  const Handle handle = facility.Connect(address);
  Send(handle, line);
  return handle;
}

Handle ProtocolFixture::LoginPilot(const std::string& callsign, const std::string& address) {
  return ConnectAndSend("#AP" + callsign + ":SERVER:KEL-MORANT:pilotpw:info1:info2:info3", address);
}

Handle ProtocolFixture::LoginAtc(const std::string& callsign, const std::string& address) {
  return ConnectAndSend("#AA" + callsign + ":KEL-MORANT:x:y:pilotpw", address);
}

Handle ProtocolFixture::LoginAdmin() { return ConnectAndSend("#CADMIN:SERVER:KEL-MORANT:adminpw", "10.0.0.9"); }
Handle ProtocolFixture::LoginMeteo() { return ConnectAndSend("#CMETEO:SERVER:KEL-MORANT:meteopw", "10.0.0.8"); }
Handle ProtocolFixture::LoginControlAI() {
  return ConnectAndSend("#CControlAI:SERVER:KEL-MORANT:adminpw", "10.0.0.7");
}

}  // namespace kel::test
