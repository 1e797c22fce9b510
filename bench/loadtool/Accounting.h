#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "Placement.h"

namespace kel::load {

/// One report sent and where its expected recipients are listed.
struct Report {
  std::uint32_t sender;
  bool fromAtc;
  std::int64_t scheduled;
  std::uint32_t first;  // recipients live in Phase::recipients[first, first + count)
  std::uint32_t count;
};

struct UnexpectedDelivery {
  std::uint64_t seq;
  std::uint32_t conn;
};

/// Every report sent in one stretch of the run and who must receive it.
struct Phase {
  bool exact = true;  // false: recipients are not predictable (order-dependent set-up)
  std::uint64_t base = 0;
  std::vector<Report> reports;
  std::vector<std::uint32_t> recipients;  // connection ids, sorted within a report
  std::vector<std::uint8_t> got;
  std::uint64_t expected = 0, delivered = 0, unexpected = 0, duplicates = 0, wrong = 0, loose = 0;
  std::int64_t windowEnd = INT64_MAX;
  std::uint64_t deliveredInWindow = 0, flushed = 0;
  std::int64_t lastFlushAt = 0;
  std::vector<std::int64_t> latencies;  // ns from the scheduled send to the read
  std::vector<std::int64_t> sendLag;    // ns from the scheduled send to the actual one
  std::vector<UnexpectedDelivery> unexpectedSamples;

  std::uint64_t Missing() const { return expected - delivered; }
  /// No missing, unexpected, duplicate or altered line.
  bool Clean() const { return Missing() == 0 && unexpected == 0 && duplicates == 0 && wrong == 0; }
};

/// Matches each relayed line a station reads, by its sequence number, against the recipients
/// listed for that report: delivery, duplicate, unexpected or altered.
class Ledger {
 public:
  explicit Ledger(const Placement& stations) : stations_(stations) {}

  /// Starts a new stretch of reports; with `exact` false their lines are only counted.
  void NewPhase(bool exact);
  Phase& Current() { return *phase_; }
  const Phase& Current() const { return *phase_; }
  /// Opens a report and returns its sequence number; list its recipients with Expect (in
  /// increasing connection order, exact phases only), then call EndReport.
  std::uint64_t BeginReport(std::uint32_t sender, bool fromAtc, std::int64_t scheduled);
  void Expect(std::uint32_t conn) { phase_->recipients.push_back(conn); }
  void EndReport();
  /// Checks a line read by a logged-in station.
  void OnLine(std::uint32_t conn, std::string_view line, std::int64_t now);
  /// Counts reports the kernel has taken.
  void OnReportsSent(std::uint32_t count, std::int64_t now);

  std::uint64_t Stale() const { return stale_; }
  std::uint64_t Foreign() const { return foreign_; }
  std::uint64_t OtherLines() const { return otherLines_; }
  std::int64_t LastReportLineAt() const { return lastReportLineAt_; }

 private:
  void Account(std::uint32_t conn, std::string_view tag, std::string_view callsign, bool atcLine, std::int64_t now);
  void Match(Phase& p, std::uint64_t seq, std::uint32_t conn, std::int64_t now);

  const Placement& stations_;
  std::unique_ptr<Phase> phase_;
  std::uint64_t nextSeq_ = 1;
  std::uint64_t stale_ = 0, foreign_ = 0, otherLines_ = 0;
  std::int64_t lastReportLineAt_ = 0;
};

}  // namespace kel::load
