#pragma once

#include <cstdint>
#include <vector>

#include "Accounting.h"
#include "Connections.h"
#include "Options.h"
#include "Placement.h"

namespace kel::load {

/// Figures of one checked set-up round.
struct RoundFigures {
  std::uint64_t reports = 0, lines = 0, missing = 0, unexpected = 0;
};

/// What the set-up did, for the summary.
struct SetupFigures {
  double loginSeconds = 0;
  double reportSeconds = 0;
  std::uint64_t atcLooseLines = 0;  // the controllers' first round, only counted
  RoundFigures pilot, atc;
  bool clean = true;
  long rssBeforeKiB = -1;  // the server's resident memory before any station logged in
  long rssAfterKiB = -1;   // and once all of them had logged in and reported
};

struct Percentiles {
  double p50 = 0, p99 = 0, p999 = 0, max = 0;  // µs
  bool any = false;
};

/// Nearest-rank percentiles of `ns` (sorted in place), in µs.
Percentiles Summarise(std::vector<std::int64_t>& ns);

/// CPU time one process used over a window.
struct ProcessCpu {
  bool known = false;
  double stat = 0;  // s, utime + stime
  double run = -1;  // s, schedstat; -1 unknown
};

/// The figures of one measured window.
struct WindowResult {
  std::uint64_t pilots = 0, atcs = 0;
  double rate = 0, seconds = 0;
  std::uint64_t offered = 0, achieved = 0;
  double achievedRate = 0;  // reports handed to the kernel per second, until the last of them
  std::uint64_t expected = 0, delivered = 0, deliveredInWindow = 0;
  std::uint64_t missing = 0, unexpected = 0, duplicates = 0, wrong = 0, stale = 0, lost = 0;
  Percentiles latency, lag;
  bool cpuKnown = false;    // every node's process is known
  double serverCpu = 0;     // s, utime + stime, all nodes together
  double serverRun = -1;    // s, schedstat; -1 unknown
  std::vector<ProcessCpu> nodeCpu;  // per node, in the order of the nodes
  ProcessCpu brokerCpu;
  double toolCpu = 0;       // s
  double span = 0;          // s from the first scheduled send to the end of the drain
  double lastDelivery = 0;  // s from the first scheduled send to the last expected line (or the give-up)
  bool drainTimedOut = false;
  long rssKiB = -1;  // the server's resident memory at the window's end

  /// No missing, unexpected, duplicate or altered line and no lost connection.
  bool Clean() const { return missing == 0 && unexpected == 0 && duplicates == 0 && wrong == 0 && lost == 0; }
};

/// The set-up summary: logins, the three set-up rounds, the server's memory per station.
void PrintSetup(const SetupFigures& s, std::size_t atcs, std::size_t pilots);
/// Every figure of one measured window.
void PrintWindow(const WindowResult& r, ReportKind kind);
/// The saturate table's heading and one row per step.
void PrintSaturateHeading();
void PrintSaturateRow(std::uint32_t step, const WindowResult& r, const char* verdict);
/// The scale table, one row per pilot count.
void PrintScaleTable(const std::vector<WindowResult>& rows);
/// Prints on stderr the first missing and unexpected deliveries of `phase` with both positions,
/// the distance and the threshold (exact phases only).
void ExplainMisses(const char* what, const Phase& phase, const Placement& stations, const Connections& conns);

}  // namespace kel::load
