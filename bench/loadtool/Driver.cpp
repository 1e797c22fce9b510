/*
 * Runs the chosen load mode against one Session and turns its results into an exit status. RunLoad
 * calls Run, which first checks that the stations fit the descriptor limit and that the mode has
 * senders, then builds the Session and hands it to RunSingle, RunSaturate or RunScale. Each of
 * these prepares the session with a pilot count, prints the setup, runs one or more measured
 * windows through RunWindow and prints them. An Abort thrown anywhere below Run becomes its status
 * in RunLoad. ServerLink's helpers sum a cluster's memory only when every node's process is known.
 */
#include "Driver.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "Clock.h"
#include "Report.h"
#include "RunControl.h"
#include "Schedule.h"
#include "ServerProcess.h"
#include "Session.h"

namespace kel::load {
namespace {

bool IsPilot(ReportKind kind) { return kind == ReportKind::Pilot; }
const char* KindName(ReportKind kind) { return IsPilot(kind) ? "pilot" : "controller"; }

// Lost-connection notes are printed only when some were counted; the other-traffic line only when
// either of its counters is nonzero.
void PrintOtherTraffic(const Session& s) {
  if (s.Conns().Lost() > 0) {
    for (const std::string& note : s.Conns().LostNotes()) std::printf("  lost: %s\n", note.c_str());
  }
  if (s.Books().OtherLines() || s.Books().Foreign()) {
    std::printf("other lines received: %" PRIu64 " (ignored), reports not from this run: %" PRIu64 "\n",
                s.Books().OtherLines(), s.Books().Foreign());
  }
}

int RunSingle(Session& s, ReportKind kind) {
  s.Prepare(s.Opts().pilots);
  PrintSetup(s.Setup(), s.Stations().Atcs().size(), s.Stations().Pilots().size());
  const WindowResult r = RunWindow(s, kind, s.Opts().rate, s.Opts().seconds, IsPilot(kind));
  PrintWindow(r, kind);
  PrintOtherTraffic(s);
  // A clean window is not enough: a setup that was not clean also makes the run fail with status
  // 1.
  const bool ok = r.Clean() && s.Setup().clean;
  std::printf("result: %s\n", ok ? "every delivery matched" : "MISMATCH (see above)");
  return ok ? 0 : 1;
}

// "ok", or why a saturate step failed; the last reason that applies wins.
const char* Verdict(const WindowResult& r, const Options& o) {
  // With --behind-pct 5, keep is 0.95. Each later test overwrites the verdict, so the priority
  // runs lost, missing, unsent, behind, p99.
  const double keep = 1 - o.behindPct / 100;
  const char* verdict = "ok";
  // p99 is judged only when the window recorded at least one latency sample.
  if (r.latency.any && r.latency.p99 > o.p99LimitUs) verdict = "p99";
  if (static_cast<double>(r.deliveredInWindow) < keep * static_cast<double>(r.expected)) verdict = "behind";
  // Offering 3000 reports over 3 s is 1000/s, so with keep 0.95 an achieved rate below 950/s reads
  // "unsent".
  if (r.achievedRate < keep * static_cast<double>(r.offered) / r.seconds) verdict = "unsent";
  if (r.missing > 0) verdict = "missing";
  if (r.lost > 0) verdict = "lost";
  return verdict;
}

void PrintLastGood(const WindowResult* good, bool saturated) {
  if (good == nullptr) {
    std::printf("last good step: none (the first step already failed; lower --rate)\n");
    return;
  }
  std::printf("last good step: %.1f reports/s offered, %.1f relayed lines/s delivered, p99 %.0f µs\n",
              static_cast<double>(good->offered) / good->seconds,
              static_cast<double>(good->deliveredInWindow) / good->seconds, good->latency.p99);
  // A good step with saturated still false means the loop stopped at --max-steps, not on a
  // failure.
  if (!saturated) std::printf("(no step failed within --max-steps: the server was not saturated)\n");
}

int RunSaturate(Session& s) {
  const Options& o = s.Opts();
  s.Prepare(o.pilots);
  PrintSetup(s.Setup(), s.Stations().Atcs().size(), s.Stations().Pilots().size());
  std::printf(
      "saturate: %s reports, %.3g s per step, rate ×%.3g per step; a step fails when p99 > %.0f µs or less than "
      "%.1f%% is delivered/sent within the window\n",
      KindName(o.reports), o.seconds, o.factor, o.p99LimitUs, 100 - o.behindPct);
  PrintSaturateHeading();
  double rate = o.rate;
  std::vector<WindowResult> good;
  bool wrongDelivery = false, saturated = false;
  // Stops after the first failing step or at maxSteps. With rate 1000 and factor 1.5, the steps
  // run at 1000, 1500, 2250 reports/s.
  for (std::uint32_t step = 1; step <= o.maxSteps && !saturated; ++step) {
    const WindowResult r = RunWindow(s, o.reports, rate, o.seconds, IsPilot(o.reports));
    const std::string verdict = Verdict(r, o);
    // This flag stays set once raised, and only it (with the setup) decides the exit status. A
    // step that fails on p99 or "behind" still exits 0.
    wrongDelivery = wrongDelivery || r.unexpected > 0 || r.duplicates > 0 || r.wrong > 0 || r.lost > 0;
    PrintSaturateRow(step, r, verdict.c_str());
    // Flushed so that each row shows as soon as its step ends, even when output goes to a pipe.
    std::fflush(stdout);
    saturated = verdict != "ok";
    // Holds at most one entry, the latest passing step. It stays empty when step 1 already failed.
    if (!saturated) good.assign(1, r);
    rate *= o.factor;
  }
  PrintLastGood(good.empty() ? nullptr : &good.front(), saturated);
  const bool ok = !wrongDelivery && s.Setup().clean;
  std::printf("result: %s\n", ok ? "no wrong delivery" : "WRONG DELIVERIES or lost connections (see above)");
  return ok ? 0 : 1;
}

// The pilot counts to step through, each lowered to what the descriptor limits allow.
std::vector<std::uint32_t> ScaleCounts(const Options& o, std::uint64_t maxStations) {
  std::vector<std::uint32_t> counts;
  for (std::uint32_t n : o.scalePilots) {
    if (n > maxStations - o.atcs) {
      const auto cap = static_cast<std::uint32_t>(maxStations - o.atcs);
      std::printf("scale: %u pilots do not fit the descriptor limit; using %u\n", n, cap);
      n = cap;
    }
    if (counts.empty() || n > counts.back()) counts.push_back(n);
  }
  return counts;
}

int RunScale(Session& s) {
  const Options& o = s.Opts();
  const std::vector<std::uint32_t> counts = ScaleCounts(o, s.Server().maxStations);
  // The session starts with the smallest count. Each later row only adds pilots up to the next
  // count.
  s.Prepare(counts.front());
  PrintSetup(s.Setup(), s.Stations().Atcs().size(), s.Stations().Pilots().size());
  std::vector<WindowResult> rows;
  bool ok = s.Setup().clean;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) {
      const std::size_t before = s.Stations().Pilots().size();
      const std::int64_t t0 = NowNs();
      s.AddPilots(counts[i]);
      std::printf("scale: %zu more pilots logged in and placed (%.2f s)\n", s.Stations().Pilots().size() - before,
                  static_cast<double>(NowNs() - t0) / 1e9);
    }
    rows.push_back(RunWindow(s, o.reports, o.rate, o.seconds, IsPilot(o.reports)));
    // Once any row is unclean, ok stays false for the rest of the run.
    ok = ok && rows.back().Clean();
    std::fflush(stdout);
  }
  std::printf("scale: %s reports at %.6g/s for %.3g s, %u controllers\n", KindName(o.reports), o.rate, o.seconds,
              o.atcs);
  PrintScaleTable(rows);
  std::printf("result: %s\n", ok ? "every delivery matched" : "MISMATCH (see above)");
  return ok ? 0 : 1;
}

int Run(const Options& o, const ServerLink& server) {
  // Scale mode leaves pilots out here because ScaleCounts caps its pilot counts later.
  const std::uint64_t wanted = static_cast<std::uint64_t>(o.atcs) + (o.mode == Mode::Scale ? 0 : o.pilots);
  if (wanted > server.maxStations) {
    throw Abort(2, std::to_string(wanted) + " connections do not fit the descriptor limit (at most " +
                       std::to_string(server.maxStations) + " stations)");
  }
  if (o.atcs == 0 && o.mode == Mode::Atc) throw Abort(2, "atc mode needs controllers (--atcs)");
  if (o.pilots == 0 && o.mode == Mode::Pilot) throw Abort(2, "pilot mode needs pilots (--pilots)");
  Session session(o, server);
  switch (o.mode) {
    case Mode::Pilot: return RunSingle(session, ReportKind::Pilot);
    case Mode::Atc: return RunSingle(session, ReportKind::Atc);
    case Mode::Saturate: return RunSaturate(session);
    case Mode::Scale: return RunScale(session);
  }
  // Reached only for a value outside the four modes.
  return 2;
}

}  // namespace

bool ServerLink::AllPidsKnown() const {
  // An empty node list counts as not known.
  return !nodes.empty() && std::all_of(nodes.begin(), nodes.end(), [](const NodeLink& n) { return n.pid > 0; });
}

// A single unknown pid or failed read gives -1, so a partial sum is never returned.
long ServerLink::RssKiB() const {
  if (!AllPidsKnown()) return -1;
  long total = 0;
  for (const NodeLink& node : nodes) {
    const long rss = ReadRssKiB(node.pid);
    if (rss < 0) return -1;
    total += rss;
  }
  return total;
}

int RunLoad(const Options& options, const ServerLink& server) {
  try {
    return Run(options, server);
  } catch (const Abort& abort) {
    // stdout is flushed before the stderr message so that earlier results are printed ahead of the
    // error.
    std::fflush(stdout);
    std::fprintf(stderr, "kel_load: %s\n", abort.what());
    return abort.status;
  }
}

}  // namespace kel::load
