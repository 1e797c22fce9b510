/*
 * Runs one measured window of paced reports and gathers its figures. RunWindow builds a Window,
 * which picks a shuffled rotation of live, placed senders, opens a new exact phase in the
 * session's books and fixes the start time t0 and the deadlines. It then attaches itself to the
 * session as the pacer: SendDue sends every report whose time has come, whether called from
 * SendAndDrain's loop or by the session between socket events. Once Ended reports the drain done,
 * Collect reads the CPU, memory and delivery figures from the phase. CPU samples are taken before
 * and after the window and turned into differences.
 */
#include "Schedule.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Clock.h"
#include "RunControl.h"
#include "ServerProcess.h"

namespace kel::load {
namespace {

// Seconds and microseconds of user and system time are summed separately, then joined, so no
// fraction is lost to integer division.
double ToolCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU used so far by every node, then the broker (unknown processes give empty samples).
std::vector<CpuSample> SampleCpu(const ServerLink& link) {
  // The broker's sample is always last, which AddCpu relies on to tell nodes from the broker.
  std::vector<CpuSample> samples;
  for (const NodeLink& node : link.nodes) samples.push_back(node.pid > 0 ? ReadCpu(node.pid) : CpuSample{});
  samples.push_back(link.brokerPid > 0 ? ReadCpu(link.brokerPid) : CpuSample{});
  return samples;
}

// Unknown unless both samples were read; run stays -1 unless both schedstat totals were read too.
ProcessCpu Used(const CpuSample& before, const CpuSample& after) {
  ProcessCpu used;
  if (!before.ok || !after.ok) return used;
  used.known = true;
  used.stat = after.statSeconds - before.statSeconds;
  if (before.runNs >= 0 && after.runNs >= 0) used.run = static_cast<double>(after.runNs - before.runNs) / 1e9;
  return used;
}

// Per node, in total (known only when every node is), and the broker's.
void AddCpu(WindowResult& res, const std::vector<CpuSample>& before, const std::vector<CpuSample>& after) {
  // The last sample is the broker's, so the nodes are all the ones before it.
  const std::size_t nodes = before.size() - 1;
  res.cpuKnown = nodes > 0;
  res.serverRun = 0;
  for (std::size_t i = 0; i < nodes; ++i) {
    const ProcessCpu node = Used(before[i], after[i]);
    res.nodeCpu.push_back(node);
    res.cpuKnown = res.cpuKnown && node.known;
    res.serverCpu += node.stat;
    // Once any node's run time is unknown the total sticks at -1, since -1 fails the >= 0 test
    // from then on.
    res.serverRun = node.run >= 0 && res.serverRun >= 0 ? res.serverRun + node.run : -1;
  }
  // The run total is only reported when every node's stat time was read as well.
  if (!res.cpuKnown) res.serverRun = -1;
  res.brokerCpu = Used(before[nodes], after[nodes]);
}

class Window : private Pacer {
 public:
  Window(Session& session, ReportKind kind, double rate, double seconds, bool move)
      : s_(session), kind_(kind), rate_(rate), seconds_(seconds), move_(move),
        total_(static_cast<std::uint64_t>(std::llround(rate * seconds))) {}

  WindowResult Run();

 private:
  std::vector<std::uint32_t> Senders() const;
  // Report k is due at t0 + k / rate; e.g. at 2000 reports/s, k = 3 is due 1.5 ms after t0. Long
  // double keeps k * 1e9 exact for large k.
  std::int64_t Due(std::uint64_t k) const {
    return t0_ + static_cast<std::int64_t>(static_cast<long double>(k) * 1e9L / static_cast<long double>(rate_));
  }
  std::int64_t SendDue() override;
  void SendAndDrain();
  bool Ended(std::int64_t now);
  std::int64_t WakeAt(std::int64_t now, std::int64_t nextDue) const;
  std::uint64_t AliveCount(const std::vector<Station>& group) const;
  void Collect(WindowResult& res, const std::vector<CpuSample>& cpu0, double tool0);

  Session& s_;
  ReportKind kind_;
  double rate_, seconds_;
  bool move_;
  // Rounded, so rate 2000 over 10 s gives 20000 reports.
  std::uint64_t total_;
  std::vector<std::uint32_t> senders_;
  // Index of the next report to send; all are sent once it reaches total_.
  std::uint64_t k_ = 0;
  std::int64_t t0_ = 0, drainDeadline_ = 0, windowEnd_ = 0;
  // completeAt_ is when every expected line had come (0 while not complete); end_ is what
  // lastDelivery is measured to.
  std::int64_t completeAt_ = 0, end_ = 0;
  bool timedOut_ = false;
};

std::vector<std::uint32_t> Window::Senders() const {
  std::vector<std::uint32_t> senders;
  const auto& group = kind_ == ReportKind::Pilot ? s_.Stations().Pilots() : s_.Stations().Atcs();
  for (std::uint32_t i = 0; i < group.size(); ++i) {
    if (s_.Conns().Alive(group[i].conn) && group[i].placed) senders.push_back(i);
  }
  // Exit status 2 ends the run.
  if (senders.empty()) throw Abort(2, "no station left to send reports");
  // A fixed shuffled rotation: every sender reports at the same pace, in no geographic order.
  Rng order(s_.Opts().seed ^ 0x5eed5eedULL);
  for (std::size_t i = senders.size(); i > 1; --i)
    std::swap(senders[i - 1], senders[order.Below(static_cast<std::uint32_t>(i))]);
  return senders;
}

std::int64_t Window::SendDue() {
  Phase& ph = s_.Books().Current();
  std::int64_t now = NowNs();
  // Catches up: every overdue report goes out in this call, each stamped with its scheduled time,
  // not the time it actually left.
  while (k_ < total_) {
    const std::int64_t when = Due(k_);
    if (when > now) return when;
    const std::uint32_t who = senders_[k_ % senders_.size()];
    if (kind_ == ReportKind::Pilot) {
      s_.SendPilotReport(who, when, move_);
    } else {
      s_.SendAtcReport(who, when);
    }
    now = NowNs();
    // Send lag is how late the send finished against its schedule, summarised later as the lag
    // percentiles.
    ph.sendLag.push_back(now - when);
    ++k_;
  }
  // Nothing more to send, so the caller need not wake for a send.
  return INT64_MAX;
}

// Done once every expected line has come and the grace time has passed (not before the window's
// end), or, short of that, at the drain limit or once nothing has come for --quiet.
bool Window::Ended(std::int64_t now) {
  if (k_ < total_) return false;
  const Phase& ph = s_.Books().Current();
  if (ph.delivered == ph.expected && s_.Conns().AllFlushed()) {
    // A line that makes the phase incomplete again resets completeAt_ below, so the grace time
    // restarts from the latest completion.
    if (completeAt_ == 0) completeAt_ = now;
    if (now - completeAt_ >= s_.GraceNs() && now >= windowEnd_) {
      // lastDelivery is the moment all lines had come, not the end of the grace time.
      end_ = completeAt_;
      return true;
    }
  } else {
    completeAt_ = 0;
  }
  if (now >= drainDeadline_ || (now >= windowEnd_ && s_.GaveUp(now))) {
    timedOut_ = true;
    end_ = now;
    return true;
  }
  return false;
}

std::int64_t Window::WakeAt(std::int64_t now, std::int64_t nextDue) const {
  // With --spin-us the last stretch before a send is polled, not slept, to dodge wake-up delay.
  if (k_ < total_) return nextDue - static_cast<std::int64_t>(s_.Opts().spinUs * 1e3);
  // Complete: sleep until both the grace time and the window's end have passed.
  if (completeAt_ != 0) return std::max(completeAt_ + s_.GraceNs(), windowEnd_);
  // Waking every quarter of --quiet keeps the quiet check in GaveUp within a quarter of that time.
  return std::min(drainDeadline_, now + s_.QuietNs() / 4);
}

std::uint64_t Window::AliveCount(const std::vector<Station>& group) const {
  return static_cast<std::uint64_t>(
      std::count_if(group.begin(), group.end(), [&](const Station& s) { return s_.Conns().Alive(s.conn); }));
}

void Window::SendAndDrain() {
  // The session also calls SendDue between socket events, so a burst of reading never holds a
  // send back.
  s_.Attach(this);
  // Detaches on every way out, including an Abort thrown while sending or polling, so the session
  // never keeps a pointer to a dead Window.
  struct Detach {
    Session& s;
    ~Detach() { s.Attach(nullptr); }
  } detach{s_};
  while (true) {
    const std::int64_t nextDue = s_.Pace();
    const std::int64_t now = NowNs();
    if (Ended(now)) return;
    s_.Poll(WakeAt(now, nextDue));
  }
}

WindowResult Window::Run() {
  senders_ = Senders();
  // Controllers' recipients are rebuilt from the current placement before any ATC report is
  // expected.
  if (kind_ == ReportKind::Atc) s_.Recipients().Rebuild();
  WindowResult res;
  res.rate = rate_;
  res.seconds = seconds_;
  res.offered = total_;
  res.pilots = AliveCount(s_.Stations().Pilots());
  res.atcs = AliveCount(s_.Stations().Atcs());
  // These counters are cumulative for the session, so the window's share is taken as a difference.
  const std::uint64_t staleBefore = s_.Books().Stale(), lostBefore = s_.Conns().Lost();
  s_.Books().NewPhase(true);
  Phase& ph = s_.Books().Current();
  ph.reports.reserve(total_);
  ph.sendLag.reserve(total_);
  // The first send is 20 ms ahead, leaving time for the sampling below before anything is due.
  t0_ = NowNs() + 20 * kNsPerMs;
  windowEnd_ = ph.windowEnd = t0_ + SecondsToNs(seconds_);
  // E.g. 1000/s for 5 s with 2 s of drain: the last report is due at t0 + 4.999 s, the window ends
  // at t0 + 5 s, and the drain ends at t0 + 7 s.
  drainDeadline_ = std::max(windowEnd_, total_ > 0 ? Due(total_ - 1) : t0_) + SecondsToNs(s_.Opts().drain);
  const std::vector<CpuSample> cpu0 = SampleCpu(s_.Server());
  const double tool0 = ToolCpuSeconds();
  SendAndDrain();
  Collect(res, cpu0, tool0);
  res.stale = s_.Books().Stale() - staleBefore;
  res.lost = s_.Conns().Lost() - lostBefore;
  return res;
}

void Window::Collect(WindowResult& res, const std::vector<CpuSample>& cpu0, double tool0) {
  AddCpu(res, cpu0, SampleCpu(s_.Server()));
  res.rssKiB = s_.Server().RssKiB();
  res.toolCpu = ToolCpuSeconds() - tool0;
  res.span = static_cast<double>(NowNs() - t0_) / 1e9;
  res.lastDelivery = static_cast<double>(end_ - t0_) / 1e9;
  res.drainTimedOut = timedOut_;
  Phase& ph = s_.Books().Current();
  res.achieved = ph.flushed;
  // Reports still queued at the window's end stretch the time they took to leave.
  res.achievedRate = static_cast<double>(ph.flushed) /
                     std::max(seconds_, static_cast<double>(ph.lastFlushAt - t0_ + (Due(1) - Due(0))) / 1e9);
  res.expected = ph.expected;
  res.delivered = ph.delivered;
  res.deliveredInWindow = ph.deliveredInWindow;
  res.missing = ph.Missing();
  res.unexpected = ph.unexpected;
  res.duplicates = ph.duplicates;
  res.wrong = ph.wrong;
  res.latency = Summarise(ph.latencies);
  res.lag = Summarise(ph.sendLag);
}

}  // namespace

WindowResult RunWindow(Session& session, ReportKind kind, double rate, double seconds, bool move) {
  WindowResult res = Window(session, kind, rate, seconds, move).Run();
  if (!res.Clean() && session.Opts().verbose)
    ExplainMisses("window", session.Books().Current(), session.Stations(), session.Conns());
  return res;
}

}  // namespace kel::load
