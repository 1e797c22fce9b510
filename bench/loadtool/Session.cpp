/*
 * Drives the clients of a load run: places stations, opens their connections round-robin over the
 * server's nodes, logs them in and sends their reports, with a ledger tracking what each report
 * should deliver. Prepare does the set-up in a fixed order: place, connect, log in controllers
 * then pilots, then three report rounds. Each round opens a phase in the ledger, sends, then waits
 * on Conns().Poll until the expected lines have come or a bound is hit, and TallyRound adds its
 * figures to the set-up summary. A measured window attaches itself as the pacer so that
 * BetweenEvents keeps sends on time while the connections read.
 */
#include "Session.h"

#include <algorithm>
#include <string>

#include "Clock.h"
#include "RunControl.h"
#include "Wire.h"

namespace kel::load {

Session::Session(const Options& options, const ServerLink& server)
    : o_(options),
      server_(server),
      placement_(options.seed, options.stepNm),
      conns_(*this, server.outputFd, options.verbose, options.maxRun),
      ledger_(placement_),
      audience_(placement_, conns_, options.exactDistance) {
  // graceMs is in ms and quiet in seconds; both are kept in ns.
  graceNs_ = static_cast<std::int64_t>(o_.graceMs * 1e6);
  quietNs_ = SecondsToNs(o_.quiet);
}

void Session::OnLine(std::uint32_t id, std::string_view line, std::int64_t now) { ledger_.OnLine(id, line, now); }

void Session::OnReportsSent(std::uint32_t count, std::int64_t now) { ledger_.OnReportsSent(count, now); }

void Session::BetweenEvents() {
  // Sends are only made between events when a pacer is attached and its next report is due.
  if (pacer_ != nullptr && NowNs() >= nextDue_) Pace();
}

bool Session::GaveUp(std::int64_t now) const {
  // Given up once every queued report has left and nothing has come or been sent for --quiet.
  return conns_.AllFlushed() && now - std::max(ledger_.LastReportLineAt(), lastSendAt_) >= quietNs_;
}

void Session::Prepare(std::uint32_t pilots) {
  // Only the first call records the memory before any station logged in.
  if (setup_.rssBeforeKiB < 0) setup_.rssBeforeKiB = server_.RssKiB();
  const std::int64_t t0 = NowNs();
  placement_.PlaceControllers(o_.atcs);
  placement_.PlacePilots(pilots);
  AddConnections(true, 0);
  AddConnections(false, 0);
  LogIn(true, 0);
  LogIn(false, 0);
  // Login time covers opening the connections as well as the logins.
  setup_.loginSeconds = static_cast<double>(NowNs() - t0) / 1e9;
  const std::int64_t t1 = NowNs();
  ControllersFirstReports();
  PilotFirstReports(0);
  ControllersSecondReports();
  setup_.reportSeconds = static_cast<double>(NowNs() - t1) / 1e9;
  setup_.rssAfterKiB = server_.RssKiB();
}

void Session::AddPilots(std::uint32_t count) {
  // Only the pilots placed by this call are connected, logged in and reported.
  const std::size_t before = placement_.Pilots().size();
  placement_.PlacePilots(count);
  AddConnections(false, before);
  LogIn(false, before);
  PilotFirstReports(before);
}

void Session::AddConnections(bool isAtc, std::size_t from) {
  // Round-robin within each kind, so that every node has pilots and controllers.
  auto& stations = isAtc ? placement_.Atcs() : placement_.Pilots();
  const auto& nodes = server_.nodes;
  for (std::size_t i = from; i < stations.size(); ++i) {
    Station& s = stations[i];
    // E.g. with 3 nodes, stations 0, 3 and 6 go to the first node; the count restarts for each
    // kind.
    const std::uint16_t port = nodes[i % nodes.size()].port;
    s.conn = conns_.Add(s, isAtc, static_cast<std::uint32_t>(i), port, LoginLine(s, isAtc, o_.password));
  }
}

void Session::LogIn(bool isAtc, std::size_t from) {
  const auto& stations = isAtc ? placement_.Atcs() : placement_.Pilots();
  const char* what = isAtc ? "controller" : "pilot";
  const std::uint64_t target = stations.size() - from;
  const std::uint64_t doneBefore = conns_.LoginsDone();
  std::size_t next = from;
  std::uint64_t lastDone = 0;
  std::int64_t lastProgress = NowNs();
  while (true) {
    const std::uint64_t done = conns_.LoginsDone() - doneBefore;
    // Any login failure so far ends the run.
    if (conns_.LoginFailures() > 0)
      throw Abort(2, std::to_string(conns_.LoginFailures()) + " " + what + " login(s) failed");
    if (done == target) return;
    while (next < stations.size() && (next - from) - done < o_.connectBatch) conns_.StartConnect(stations[next++].conn);
    const std::int64_t now = NowNs();
    if (done != lastDone) {
      lastDone = done;
      lastProgress = now;
    }
    // The timeout counts from the last login that completed, not from the start.
    if (now - lastProgress > SecondsToNs(o_.loginTimeout)) {
      throw Abort(2, std::string("logins stalled: ") + std::to_string(done) + " of " + std::to_string(target) + " " +
                         what + " logged in after " + std::to_string(o_.loginTimeout) + " s without progress");
    }
    // Bounded at 50 ms so failures and stalls are checked often.
    conns_.Poll(now + 50 * kNsPerMs);
  }
}

void Session::SendPilotReport(std::uint32_t index, std::int64_t scheduled, bool move) {
  Station& p = placement_.Pilots()[index];
  if (!conns_.Alive(p.conn)) return;
  // The move comes before the expectations, so the recipients are worked out from the new
  // position.
  if (move) placement_.Move(p);
  const std::uint64_t seq = ledger_.BeginReport(index, false, scheduled);
  if (ledger_.Current().exact) audience_.ExpectForPilot(p, ledger_);
  ledger_.EndReport();
  LineBuffer line;
  const std::string_view text = PilotReportLine(line, p, seq, scheduled);
  // A pilot becomes a sender in measured windows only once it has reported.
  p.placed = true;
  // GaveUp measures quiet from this time as well as from the last report line.
  lastSendAt_ = NowNs();
  conns_.QueueReport(p.conn, text);
}

void Session::SendAtcReport(std::uint32_t index, std::int64_t scheduled) {
  const Station& a = placement_.Atcs()[index];
  if (!conns_.Alive(a.conn)) return;
  const std::uint64_t seq = ledger_.BeginReport(index, true, scheduled);
  if (ledger_.Current().exact) audience_.ExpectForAtc(index, ledger_);
  ledger_.EndReport();
  LineBuffer line;
  const std::string_view text = AtcReportLine(line, a, seq, scheduled);
  lastSendAt_ = NowNs();
  conns_.QueueReport(a.conn, text);
}

void Session::ControllersFirstReports() {
  // Who hears a controller's first report depends on which of the others the server has placed
  // already, so these are only counted; the second round is checked exactly.
  ledger_.NewPhase(false);
  const std::int64_t now = NowNs();
  // WaitQuiet measures its quiet from this moment until the first report line comes.
  phaseStartQuiet_ = now;
  auto& atcs = placement_.Atcs();
  for (std::uint32_t i = 0; i < atcs.size(); ++i) {
    SendAtcReport(i, now);
    // Reading every 256 sends keeps replies from piling up while the round is sent.
    if (i % 256 == 255) conns_.Poll(0);
  }
  // Three grace times of quiet: a relay between nodes, the slowest path, has come by then.
  WaitQuiet(std::max(300 * kNsPerMs, 3 * graceNs_), now + SecondsToNs(o_.settle));
  // Only controllers still connected count as placed and take part in later rounds.
  for (Station& a : atcs) a.placed = conns_.Alive(a.conn);
  setup_.atcLooseLines += ledger_.Current().loose;
}

void Session::PilotFirstReports(std::size_t from) {
  // An exact phase: every line is checked against what this pilot's report should reach.
  ledger_.NewPhase(true);
  const std::int64_t start = NowNs();
  for (std::size_t i = from; i < placement_.Pilots().size(); ++i) {
    SendPilotReport(static_cast<std::uint32_t>(i), NowNs(), false);
    // Bursts are paced by reading in between, so no station's backlog builds up at the server.
    if (i % 256 == 255) conns_.Poll(0);
  }
  WaitForDeliveries(start + SecondsToNs(o_.settle));
  TallyRound(setup_.pilot, "set-up pilot report");
}

void Session::ControllersSecondReports() {
  // Rebuilt now that all controllers are placed, so the second round's recipients are known
  // exactly.
  audience_.Rebuild();
  ledger_.NewPhase(true);
  const std::int64_t start = NowNs();
  for (std::uint32_t i = 0; i < placement_.Atcs().size(); ++i) {
    SendAtcReport(i, NowNs());
    if (i % 64 == 63) conns_.Poll(0);
  }
  WaitForDeliveries(start + SecondsToNs(o_.settle));
  TallyRound(setup_.atc, "set-up controller report");
}

void Session::TallyRound(RoundFigures& figures, const char* what) {
  const Phase& ph = ledger_.Current();
  figures.reports += ph.reports.size();
  figures.lines += ph.delivered;
  figures.missing += ph.Missing();
  // Duplicates and altered lines are counted with the unexpected ones in the summary.
  figures.unexpected += ph.unexpected + ph.duplicates + ph.wrong;
  if (!ph.Clean()) {
    setup_.clean = false;
    if (o_.verbose) ExplainMisses(what, ph, placement_, conns_);
  }
}

void Session::WaitForDeliveries(std::int64_t deadline) {
  // All expected lines in, then a little longer for any that should not come at all.
  std::int64_t completeAt = 0;
  while (true) {
    const std::int64_t now = NowNs();
    const Phase& ph = ledger_.Current();
    if (ph.delivered == ph.expected && conns_.AllFlushed()) {
      if (completeAt == 0) completeAt = now;
      // Complete for a full grace time: lines that should not come would have shown by then.
      if (now - completeAt >= graceNs_) return;
    } else {
      completeAt = 0;
    }
    if (now >= deadline || GaveUp(now)) return;
    // Complete: sleep to the end of the grace time; otherwise wake at a quarter of --quiet to
    // check GaveUp.
    conns_.Poll(completeAt != 0 ? std::min(deadline, completeAt + graceNs_)
                                : std::min(deadline, now + quietNs_ / 4));
  }
}

void Session::WaitQuiet(std::int64_t quietNs, std::int64_t deadline) {
  while (true) {
    const std::int64_t now = NowNs();
    // Quiet means no report line since the later of the last one and the phase's start, with every
    // queued report sent.
    if (conns_.AllFlushed() && now - std::max(ledger_.LastReportLineAt(), phaseStartQuiet_) >= quietNs) return;
    if (now >= deadline) return;
    conns_.Poll(now + quietNs / 4);
  }
}

}  // namespace kel::load
