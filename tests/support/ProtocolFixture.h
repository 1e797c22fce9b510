#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/OperationsLog.h"
#include "protocol/ServerEvents.h"
#include "protocol/ServerState.h"
#include "support/FakeClock.h"
#include "support/FakeFacility.h"
#include "support/TempDir.h"

namespace kel::test {

/// What the log holds since its last rotation: the current file's lines, then those still waiting.
std::vector<std::string> LinesSinceRotation(const OperationsLog& log);

/// A whole protocol server in memory: fake connections, a fake clock at 14/12/2024 09:30:05,
/// a log and flight plan file in a temp folder, and the passwords "pilotpw", "adminpw", "meteopw".
class ProtocolFixture : public ::testing::Test {
 protected:
  ProtocolFixture();

  /// Opens a connection and sends one line on it; returns the connection's handle.
  Handle ConnectAndSend(const std::string& line, const std::string& address = "10.0.0.1");
  /// Sends one line (without CR LF) on an open connection.
  void Send(Handle handle, const std::string& line) { facility.Receive(handle, line); }

  /// Logs in a pilot or controller with the right credentials on a new connection.
  Handle LoginPilot(const std::string& callsign, const std::string& address = "10.0.0.1");
  Handle LoginAtc(const std::string& callsign, const std::string& address = "10.0.0.2");
  Handle LoginAdmin();
  Handle LoginMeteo();
  Handle LoginControlAI();

  /// Lines sent to a handle since the last ClearSent.
  std::vector<std::string> LinesTo(Handle handle) const { return facility.LinesTo(handle); }
  /// The log lines logged since the start of the test or the last rotation.
  std::vector<std::string> LogLines() const { return LinesSinceRotation(log); }

  TempDir dir;
  FakeClock clock;
  FakeFacility facility;
  OperationsLog log;
  ServerState state;
  ServerEvents events;
};

}  // namespace kel::test
