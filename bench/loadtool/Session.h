#pragma once

#include <cstdint>
#include <string_view>

#include "Accounting.h"
#include "Audience.h"
#include "Connections.h"
#include "Driver.h"
#include "Options.h"
#include "Placement.h"
#include "Report.h"

namespace kel::load {

/// Sends whatever of a schedule is due; returns when the next report is due (INT64_MAX: none).
class Pacer {
 public:
  virtual ~Pacer() = default;
  virtual std::int64_t SendDue() = 0;
};

/// The stations of one run and their connections: logs them in, sends the set-up rounds and
/// the reports a schedule asks for, and waits for their lines.
class Session : private ConnectionEvents {
 public:
  Session(const Options& options, const ServerLink& server);

  /// Places and logs in every station, then sends the set-up rounds.
  void Prepare(std::uint32_t pilots);
  /// Adds pilots until there are `count`, logs them in and sends their first reports.
  void AddPilots(std::uint32_t count);
  /// Sends a pilot's report (moving it first if `move`) and lists who must receive it.
  void SendPilotReport(std::uint32_t index, std::int64_t scheduled, bool move);
  /// Sends a controller's report and lists who must receive it.
  void SendAtcReport(std::uint32_t index, std::int64_t scheduled);
  /// Waits until every expected line has come, plus the grace time; at most until `deadline`.
  void WaitForDeliveries(std::int64_t deadline);
  /// Outstanding lines are given up on once everything is sent and nothing has come for a while.
  bool GaveUp(std::int64_t now) const;
  /// While `pacer` is set, reports due are sent between socket events too.
  void Attach(Pacer* pacer) { pacer_ = pacer; }
  /// Sends what is due now and remembers when the next report is due.
  std::int64_t Pace() { return nextDue_ = pacer_->SendDue(); }
  void Poll(std::int64_t wakeAt) { conns_.Poll(wakeAt); }

  const Options& Opts() const { return o_; }
  const ServerLink& Server() const { return server_; }
  Placement& Stations() { return placement_; }
  const Placement& Stations() const { return placement_; }
  Connections& Conns() { return conns_; }
  const Connections& Conns() const { return conns_; }
  Ledger& Books() { return ledger_; }
  const Ledger& Books() const { return ledger_; }
  Audience& Recipients() { return audience_; }
  const SetupFigures& Setup() const { return setup_; }
  std::int64_t GraceNs() const { return graceNs_; }
  std::int64_t QuietNs() const { return quietNs_; }

 private:
  void OnLine(std::uint32_t id, std::string_view line, std::int64_t now) override;
  void OnReportsSent(std::uint32_t count, std::int64_t now) override;
  void BetweenEvents() override;

  void AddConnections(bool isAtc, std::size_t from);
  void LogIn(bool isAtc, std::size_t from);
  void ControllersFirstReports();
  void PilotFirstReports(std::size_t from);
  void ControllersSecondReports();
  void TallyRound(RoundFigures& figures, const char* what);
  void WaitQuiet(std::int64_t quietNs, std::int64_t deadline);

  const Options& o_;
  ServerLink server_;
  Placement placement_;
  Connections conns_;
  Ledger ledger_;
  Audience audience_;
  SetupFigures setup_;
  Pacer* pacer_ = nullptr;
  std::int64_t nextDue_ = INT64_MAX;
  std::int64_t lastSendAt_ = 0;
  std::int64_t phaseStartQuiet_ = 0;
  std::int64_t graceNs_ = 0;
  std::int64_t quietNs_ = 0;
};

}  // namespace kel::load
