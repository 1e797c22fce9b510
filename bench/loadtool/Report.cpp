/*
 * Turns the figures of a load run into text on stdout: set-up results, one measured window,
 * saturate steps and the scale table, and, on stderr, samples of missing or unexpected deliveries.
 * Summarise sorts nanosecond samples into nearest-rank percentiles in microseconds, which the
 * window and table printers then show. CPU seconds are divided by offered reports or delivered
 * lines through one helper. Per-node and broker breakdowns appear only when the result holds more
 * than one node or a known broker.
 */
#include "Report.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "Geo.h"

namespace kel::load {
namespace {

// Turns seconds into microseconds per item, e.g. 0.5 s over 100000 reports gives 5 µs; with no
// items it gives 0 instead of dividing by zero.
double PerReport(double seconds, std::uint64_t reports) {
  return reports ? 1e6 * seconds / static_cast<double>(reports) : 0.0;
}

// "<s> s over <span> s (<%> of a core): <µs> per report, <µs> per delivered line; scheduler: ..."
void PrintCpuFigures(const ProcessCpu& cpu, const WindowResult& r) {
  // The share of a core is CPU seconds over the wall span, e.g. 1.5 s over 3 s prints 50.0%.
  std::printf("%.3f s over %.3f s (%.1f%% of a core): %.1f µs per report, %.2f µs per delivered line", cpu.stat,
              r.span, 100.0 * cpu.stat / r.span, PerReport(cpu.stat, r.offered), PerReport(cpu.stat, r.delivered));
  // A negative scheduler figure means it could not be read, so that part is left out.
  if (cpu.run >= 0) std::printf("; scheduler: %.4f s, %.1f µs per report", cpu.run, PerReport(cpu.run, r.offered));
  std::printf("\n");
}

void PrintServerCpu(const WindowResult& r) {
  // One node gets no line of its own, since its figure is the total printed below.
  if (r.nodeCpu.size() > 1) {
    for (std::size_t i = 0; i < r.nodeCpu.size(); ++i) {
      std::printf("  node %-2zu CPU   ", i + 1);
      if (r.nodeCpu[i].known) {
        PrintCpuFigures(r.nodeCpu[i], r);
      } else {
        std::printf("unknown (give --server-pids with --nodes)\n");
      }
    }
  }
  if (!r.cpuKnown) {
    std::printf("  server CPU    unknown (give --server-pid with --port, or --server-pids with --nodes)\n");
  } else {
    std::printf(r.nodeCpu.size() > 1 ? "  server CPU    all nodes: " : "  server CPU    ");
    // The totals are wrapped in a ProcessCpu marked known, so nodes, total and broker share one
    // formatter.
    PrintCpuFigures(ProcessCpu{true, r.serverCpu, r.serverRun}, r);
  }
  if (r.brokerCpu.known) {
    std::printf("  broker CPU    ");
    PrintCpuFigures(r.brokerCpu, r);
  }
}

// The server's CPU per report as a table cell, "-" when unknown.
void CpuCell(char (&cell)[32], const WindowResult& r) {
  // The "-" stays when the server CPU is unknown or no report was offered.
  std::snprintf(cell, sizeof cell, "-");
  if (r.cpuKnown && r.offered) std::snprintf(cell, sizeof cell, "%.1f", PerReport(r.serverCpu, r.offered));
}

// In the tables, a cluster's CPU per report node by node (and the broker's) under the row.
void PrintCpuBreakdown(const WindowResult& r) {
  // A single server without a broker has nothing to break down; its figure is already in the row's
  // CPU cell.
  if (r.nodeCpu.size() < 2 && !r.brokerCpu.known) return;
  std::printf("     µs per report:");
  // Node entries are skipped for a single node even when the broker entry is printed.
  for (std::size_t i = 0; i < r.nodeCpu.size() && r.nodeCpu.size() > 1; ++i) {
    if (r.nodeCpu[i].known) {
      std::printf(" node %zu %.1f,", i + 1, PerReport(r.nodeCpu[i].stat, r.offered));
    } else {
      std::printf(" node %zu -,", i + 1);
    }
  }
  if (r.brokerCpu.known) std::printf(" broker %.1f", PerReport(r.brokerCpu.stat, r.offered));
  std::printf("\n");
}

}  // namespace

// Sorts the caller's vector in place; an empty one yields a result with `any` false and zero
// figures.
Percentiles Summarise(std::vector<std::int64_t>& ns) {
  Percentiles p;
  if (ns.empty()) return p;
  std::sort(ns.begin(), ns.end());
  // Nearest rank: the smallest value with at least q of the samples at or below it.
  auto at = [&](double q) {
    // With 1000 samples, p99 has rank 990 and reads index 989; with 10 samples, p99.9 has rank
    // ceil(9.99) = 10, the maximum. The clamp to at least 1 and at most the size keeps the index
    // in range.
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(ns.size())));
    // Samples are nanoseconds, so dividing by 1000 gives microseconds.
    return static_cast<double>(ns[std::min(ns.size(), std::max<std::size_t>(rank, 1)) - 1]) / 1000.0;
  };
  p.p50 = at(0.50);
  p.p99 = at(0.99);
  p.p999 = at(0.999);
  // After the sort the last sample is the largest.
  p.max = static_cast<double>(ns.back()) / 1000.0;
  p.any = true;
  return p;
}

void PrintSetup(const SetupFigures& s, std::size_t atcs, std::size_t pilots) {
  std::printf("set-up: %zu controllers and %zu pilots logged in (%.2f s)\n", atcs, pilots, s.loginSeconds);
  std::printf("  controller first reports: %zu sent, %" PRIu64
              " relayed lines seen (arrival-order dependent, not checked)\n",
              atcs, s.atcLooseLines);
  std::printf("  pilot first reports:      %" PRIu64 " sent, %" PRIu64 " lines delivered, missing %" PRIu64
              ", unexpected %" PRIu64 "\n",
              s.pilot.reports, s.pilot.lines, s.pilot.missing, s.pilot.unexpected);
  std::printf("  controller reports again: %" PRIu64 " sent, %" PRIu64 " lines delivered, missing %" PRIu64
              ", unexpected %" PRIu64 "  (%.2f s for all set-up reports)\n",
              s.atc.reports, s.atc.lines, s.atc.missing, s.atc.unexpected, s.reportSeconds);
  // A negative size means it could not be read, and both are needed for the difference. The
  // difference in KiB is turned into bytes per station, e.g. 10240 KiB more over 10000 stations
  // gives about 1049 bytes.
  if (s.rssBeforeKiB >= 0 && s.rssAfterKiB >= 0) {
    std::printf("  server memory: %ld KiB before the logins, %ld KiB after set-up: %.0f bytes per logged-in station\n",
                s.rssBeforeKiB, s.rssAfterKiB,
                1024.0 * static_cast<double>(s.rssAfterKiB - s.rssBeforeKiB) / static_cast<double>(atcs + pilots));
  }
}

void PrintWindow(const WindowResult& r, ReportKind kind) {
  const char* what = kind == ReportKind::Pilot ? "pilot" : "controller";
  std::printf("measured window: %s reports, %.3g s at %.6g/s, %" PRIu64 " pilots, %" PRIu64 " controllers\n", what,
              r.seconds, r.rate, r.pilots, r.atcs);
  // Offered per second uses the planned window length, while achieved uses the measured rate.
  std::printf("  reports       offered %" PRIu64 " (%.1f/s), achieved %" PRIu64 " (%.1f/s)\n", r.offered,
              static_cast<double>(r.offered) / r.seconds, r.achieved, r.achievedRate);
  std::printf("  send lag      p50 %.0f µs, p99 %.0f µs, max %.0f µs (tool behind its schedule)\n", r.lag.p50,
              r.lag.p99, r.lag.max);
  // The lines-per-report ratio is guarded so a window with no reports prints 0.
  std::printf("  relayed lines expected %" PRIu64 " (%.2f per report), delivered %" PRIu64
              "; within the window %" PRIu64 " = %.1f lines/s\n",
              r.expected, r.offered ? static_cast<double>(r.expected) / static_cast<double>(r.offered) : 0.0,
              r.delivered, r.deliveredInWindow, static_cast<double>(r.deliveredInWindow) / r.seconds);
  if (r.latency.any) {
    std::printf("  latency       p50 %.0f µs, p99 %.0f µs, p99.9 %.0f µs, max %.0f µs (from scheduled send)\n",
                r.latency.p50, r.latency.p99, r.latency.p999, r.latency.max);
  } else {
    std::printf("  latency       no deliveries\n");
  }
  std::printf("  correctness   missing %" PRIu64 ", unexpected %" PRIu64 ", duplicates %" PRIu64 ", altered %" PRIu64
              ", lost connections %" PRIu64 "%s\n",
              r.missing, r.unexpected, r.duplicates, r.wrong, r.lost, r.drainTimedOut ? "  (drain limit reached)" : "");
  // Stale lines are printed only when some arrived.
  if (r.stale) std::printf("  late lines from earlier reports: %" PRIu64 "\n", r.stale);
  PrintServerCpu(r);
  std::printf("  tool CPU      %.3f s (%.1f%% of a core)\n", r.toolCpu, 100.0 * r.toolCpu / r.span);
  if (r.rssKiB >= 0) std::printf("  server memory %ld KiB at the end of the window\n", r.rssKiB);
}

void PrintSaturateHeading() {
  std::printf("%4s %10s %10s %11s %11s %9s %9s %9s %9s %8s %8s %9s %7s\n", "step", "offered/s", "achieved/s",
              "expected/s", "delivered/s", "p50 µs", "p99 µs", "p99.9 µs", "max µs", "missing", "unexpct", "srv µs/rp",
              "verdict");
}

void PrintSaturateRow(std::uint32_t step, const WindowResult& r, const char* verdict) {
  char cpu[32];
  CpuCell(cpu, r);
  // The "unexpct" column adds unexpected, duplicate and altered lines together.
  std::printf("%4u %10.1f %10.1f %11.1f %11.1f %9.0f %9.0f %9.0f %9.0f %8" PRIu64 " %8" PRIu64 " %9s %7s\n", step,
              static_cast<double>(r.offered) / r.seconds, r.achievedRate, static_cast<double>(r.expected) / r.seconds,
              static_cast<double>(r.deliveredInWindow) / r.seconds, r.latency.p50, r.latency.p99, r.latency.p999,
              r.latency.max, r.missing, r.unexpected + r.duplicates + r.wrong, cpu, verdict);
  PrintCpuBreakdown(r);
}

void PrintScaleTable(const std::vector<WindowResult>& rows) {
  std::printf("%7s %10s %10s %11s %9s %9s %9s %9s %8s %8s %6s %9s\n", "pilots", "offered/s", "achieved/s",
              "delivered/s", "p50 µs", "p99 µs", "p99.9 µs", "max µs", "missing", "unexpct", "lost", "srv µs/rp");
  for (const WindowResult& r : rows) {
    char cpu[32];
    CpuCell(cpu, r);
    std::printf("%7" PRIu64 " %10.1f %10.1f %11.1f %9.0f %9.0f %9.0f %9.0f %8" PRIu64 " %8" PRIu64 " %6" PRIu64
                " %9s\n",
                r.pilots, static_cast<double>(r.offered) / r.seconds, r.achievedRate,
                static_cast<double>(r.deliveredInWindow) / r.seconds, r.latency.p50, r.latency.p99, r.latency.p999,
                r.latency.max, r.missing, r.unexpected + r.duplicates + r.wrong, r.lost, cpu);
    PrintCpuBreakdown(r);
  }
}

void ExplainMisses(const char* what, const Phase& p, const Placement& stations, const Connections& conns) {
  // Only phases tracked exactly carry a delivered flag per recipient, so other phases print
  // nothing.
  if (!p.exact) return;
  // Flushed so the window text already buffered on stdout comes before these stderr lines.
  std::fflush(stdout);
  auto describe = [&](const Report& r, std::uint32_t conn, const char* kind) {
    const Station& from = r.fromAtc ? stations.Atcs()[r.sender] : stations.Pilots()[r.sender];
    const Conn& c = conns.At(conn);
    const Station& to = c.isAtc ? stations.Atcs()[c.station] : stations.Pilots()[c.station];
    // The distance is taken from the controller: for a controller's report it is the sender, for a
    // pilot's report the receiving controller, and the threshold comes from that controller's
    // reach.
    const Station& centre = r.fromAtc ? from : to;
    const Station& other = r.fromAtc ? to : from;
    std::fprintf(stderr, "  %s %s: %s (%s %s) -> %s (%s %s): distance %d nm, threshold %" PRId64 " nm\n", what, kind,
                 from.callsign.c_str(), from.clat.text, from.clon.text, to.callsign.c_str(), to.clat.text, to.clon.text,
                 DistanceNm(other.clat.value, other.clon.value, centre.clat.value, centre.clon.value),
                 centre.reach.Threshold());
  };
  int shown = 0;
  for (const Report& r : p.reports) {
    // At most five missing deliveries are shown, counted across all reports; the outer loop still
    // walks the rest without printing.
    for (std::uint32_t k = 0; k < r.count && shown < 5; ++k) {
      // Each report owns the slots first to first + count - 1 in `got` and `recipients`.
      if (!p.got[r.first + k]) {
        describe(r, p.recipients[r.first + k], "missing");
        ++shown;
      }
    }
  }
  // Every stored unexpected sample is shown; subtracting the phase's base from its sequence number
  // gives the report's index.
  for (const UnexpectedDelivery& u : p.unexpectedSamples) describe(p.reports[u.seq - p.base], u.conn, "unexpected");
}

}  // namespace kel::load
