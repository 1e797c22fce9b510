#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Clock.h"
#include "core/Connections.h"
#include "core/Counters.h"
#include "core/DateTime.h"
#include "core/Fields.h"
#include "flightplan/FlightPlanStore.h"
#include "log/OperationsLog.h"
#include "protocol/ClusterBus.h"
#include "protocol/LoginRefusals.h"
#include "protocol/PacketErrors.h"
#include "protocol/Registry.h"
#include "protocol/RelayIndex.h"
#include "protocol/Texts.h"
#include "weather/MetarBoard.h"
#include "weather/ZuluClock.h"

namespace kel {

/// Everything the protocol knows, passed explicitly so that tests can run many servers at once.
/// Handlers reach the network, the clock and the log only through the references held here.
struct ServerState : Registry {
  ServerState(ConnectionFacility& facility, const Clock& clockSource, OperationsLog& operationsLog,
              DateTimeFormat textFormat = {})
      : net(facility), clock(clockSource), log(operationsLog), format(textFormat) {}

  ConnectionFacility& net;
  const Clock& clock;
  OperationsLog& log;
  DateTimeFormat format;

  // Settings read once at start-up.
  std::string serverTitle = texts::kServerTitle;
  std::string appDir;
  std::optional<std::string> clientPassword;
  std::optional<std::string> adminPassword;
  std::optional<std::string> meteoPassword;
  float inactivityDays = 0;
  DateTimeValue startTime = 0;
  DateTimeValue startDate = 0;

  // Connections in the order they came, until the tick has seen each one log in or time out.
  std::deque<std::pair<Handle, SteadyTime>> newConnections;

  // The first day whose daily rollover has not run yet.
  DateTimeValue nextRolloverDay = 0;

  // Who is in range of whom; mirrors the positions and ranges of the records.
  RelayIndex relay;
  std::vector<std::size_t> recipients;  // scratch for one relay

  FlightPlanStore flightPlans;
  MetarBoard metar;
  ZuluClock zulu;

  // What the window's zulu label shows; the window copies it after every tick.
  std::string labelZulu = texts::kZuluLabelInitial;

  // Told of every refused login, for the operator's ban tools; the log keeps only its own lines.
  std::function<void(const LoginRefusal&)> onLoginRefused;

  // What each connection's failing packets have put in the log lately.
  PacketErrorLimits packetErrorLimits;
  PacketErrorWindows packetErrors;

  // The other nodes sharing the airspace; null for a standalone server.
  ClusterBus* cluster = nullptr;

  // What the network and the handlers count, for the metrics page.
  ServerCounters counters;

  // The packet being handled.
  t_tranches tranches;

  /// The time of day as text.
  std::string TimeText(DateTimeValue value) const { return TimeToText(value, format); }
  /// The date as text.
  std::string DateText(DateTimeValue value) const { return DateToText(value, format); }
  /// The current time of day as text, the stamp of most log lines.
  std::string NowText() const { return TimeText(CurrentTime(clock)); }
  /// The log's opening lines: title and date, stars, start date and time.
  std::vector<std::string> StartLines() const;
  /// The header a rotation begins the next log with.
  std::vector<std::string> RotationHeader() const;
  /// Rotates the log into its numbered file; throws FileError.
  void RotateLog();
  /// Writes the log to its file for the last time (shutdown); throws FileError.
  void WriteFinalLog();
  /// The path of the flight plan file.
  std::string FlightPlanPath() const;

  /// Appends a record for a new callsign, at position 0, 0 with range 0.
  std::size_t AppendPilot(const std::string& callsign);
  std::size_t AppendAtc(const std::string& callsign);

  /// Relays the line to the active records among `indexes` of `table`, counting each line.
  template <typename Table>
  void RelayToActive(const Table& table, const std::vector<std::size_t>& indexes, std::string_view line) {
    for (std::size_t i : indexes) {
      if (!table[i].active) continue;
      ++counters.linesRelayed;
      SendLine(table[i].handle, line);
    }
  }

  /// Sends the line to every pilot record, active or not, in table order.
  void SendToEveryPilot(std::string_view line);

  void SendLine(Handle handle, std::string_view text) { net.SendLine(handle, text); }
  void CloseClient(Handle handle) { net.CloseClient(handle); }
};

}  // namespace kel
