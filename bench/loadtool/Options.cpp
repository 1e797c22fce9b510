/*
 * Parses the command line into Options. Each argument is --help, a value-less switch, or a flag
 * from kFlags followed by its value. A row's setter checks and stores the value, returning nullptr
 * or a phrase saying what the value must be; ParseOptions prints that phrase as a usage error with
 * status 2. After all arguments, ApplyDefaults fills fields left at their "not given" values
 * according to mode, and CheckTogether checks rules that span flags. The result is 0 when ready to
 * run, 1 after printing help and 2 on a usage error.
 */
#include "Options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string_view>
#include <vector>

namespace kel::load {
namespace {

// Printed verbatim by --help. The bracketed rate, seconds and grace defaults match what
// ApplyDefaults sets.
const char kHelp[] = R"(kel_load: drives a kelmorant server over 127.0.0.1 with pilots and controllers and
measures relay latency, throughput and correctness. Every run is bounded and ends by itself.

Usage: kel_load [--mode pilot|atc|saturate|scale] [options]

Modes
  pilot      Pilots send position reports at --rate for --seconds; each report must reach
             exactly the controllers within twice their range.           (rate 2000/s, 5 s)
  atc        Controllers send position reports at --rate for --seconds; each must reach the
             pilots and other controllers within twice the sender's range. (rate 100/s, 5 s)
  saturate   Repeats the measured window, multiplying the rate by --factor each step, until
             p99 exceeds --p99-limit-us, deliveries fall behind by more than --behind-pct,
             a line goes missing or a connection is lost. Starts at --rate; steps last
             --seconds.                                              (start 1000/s, 3 s/step)
  scale      The same rate with more and more pilots connected (--scale-pilots); one row
             per pilot count.                                           (rate 2000/s, 5 s)

Traffic
  --pilots N            pilots connected (pilot, atc, saturate)                  [1000]
  --atcs N              controllers connected                                    [100]
  --rate R              reports per second, all senders together (fixed schedule)
  --seconds T           length of each measured window
  --reports pilot|atc   what saturate and scale send                             [pilot]
  --seed S              placement and movement seed                              [1]
  --step-nm X           nm a pilot moves between two of its reports (0: still)   [0.3]
  --scale-pilots LIST   pilot counts for scale, comma separated      [1000,5000,20000]
                        (capped by the descriptor limit; the cap is reported)

Server
  --port P              use the server already listening on 127.0.0.1:P instead of starting one
  --server-pid PID      that server's process, for its CPU time and --server-cpu
  --nodes P1,P2,...     use several running nodes of one cluster instead: station i of each
                        kind connects to node i mod N; deliveries are checked across them all
  --server-pids L       the nodes' processes, in the order of --nodes: CPU per node and in total
  --broker-pid PID      the message broker's process, for its CPU time over each window
  --server PATH         the server binary to start              [<tool folder>/../kelmorant]
  --password PW         client password (written into a started server's server.ini) [pw]
  --start-wait S        while another server holds the machine, retry for S s    [120]
  --keep-server-dir     keep the started server's temporary folder (logs) and print it

CPU placement
  --tool-cpu N          pin the tool to CPU N
  --server-cpu N        pin the server (started, or --server-pid / --server-pids) to CPU N

Saturate
  --factor F            rate multiplier between steps                            [1.5]
  --max-steps N         at most N steps                                          [15]
  --p99-limit-us U      a step whose p99 latency exceeds U µs fails              [10000]
  --behind-pct X        a step delivering less than (100 − X)% of its expected
                        lines within the window, or sending less than (100 − X)%
                        of its offered reports, fails                            [5]

Limits
  --drain S             after a window, wait at most S s for outstanding lines   [5]
  --settle S            at most S s for the set-up reports to be relayed         [60]
  --quiet S             stop waiting for outstanding lines once everything is sent
                        and none has come for S s                                [2]
  --login-timeout S     give up when no login completes for S s                  [20]
  --connect-batch N     connections being opened or logged in at once            [256]
  --grace-ms MS         after the last expected line, keep listening MS ms for
                        unexpected ones      [100; 500 with several --nodes, whose relays
                                              between nodes take longer]
  --spin-us U           poll instead of sleeping for the last U µs before each
                        send: steadier send times, at the price of a busy core   [0]
  --max-run S           hard limit on the whole run                              [1800]

Checks
  --exact-distance      decide every recipient with the exact formula (slower)
  --check-distance N    compare the quick recipient test with the exact formula on N
                        points near the edge of a range, print the result and exit
  --verbose             print set-up details and the first missing/unexpected deliveries
  --help                this text

What is printed
  offered and achieved reports/s (achieved: reports handed to the kernel, over the window or
  until the last one left if that was later),
  send lag (how late the tool sent against the schedule), relayed lines delivered per second
  within the window, latency p50/p99/p99.9/max in µs measured from each report's scheduled
  send time (so a stalled server is not hidden), missing deliveries (expected, never received
  within --drain), unexpected deliveries (received by a station that should not get the
  report), duplicates, lines that do not read back as sent, lost connections, server CPU
  (utime+stime over the window and per report; per node and in total with --nodes), the
  broker's CPU (--broker-pid) and the tool's own CPU use.

Exit status: 0 when every delivery matched (saturate: no unexpected or wrong delivery and no
lost connection), 1 when a check failed, 2 on a usage or set-up error, 130 when interrupted.
)";

// errno is cleared because strtod only sets it on failure. The value is rejected on overflow, on
// empty text (end == text), on trailing characters such as "1.5x", and on inf or nan.
bool ReadDouble(const char* text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return errno == 0 && end != text && *end == '\0' && std::isfinite(value);
}

bool ReadUnsigned(const char* text, std::uint64_t& value) {
  // strtoull would accept "-1" and wrap it to a huge value, so a leading minus is refused up
  // front, as is empty text.
  if (*text == '-' || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 10);
  // Fails on overflow (ERANGE) or trailing characters such as "12a".
  return errno == 0 && *end == '\0';
}

// A comma-separated list of whole numbers in [lo, hi].
bool ReadList(const char* text, std::uint64_t lo, std::uint64_t hi, std::vector<std::uint64_t>& out) {
  out.clear();
  const std::string list = text;
  // The loop runs while at ≤ size, so a trailing comma yields an empty item that ReadUnsigned
  // rejects. "1,2," and "" both fail. For "10,20" it reads "10" (at 0), then "20" (at 3), then
  // stops at 6.
  for (std::size_t at = 0; at <= list.size();) {
    // With no further comma, find returns npos and the item runs to the end.
    const std::size_t comma = std::min(list.find(',', at), list.size());
    std::uint64_t u = 0;
    if (!ReadUnsigned(list.substr(at, comma - at).c_str(), u) || u < lo || u > hi) return false;
    out.push_back(u);
    at = comma + 1;
  }
  return true;
}

// Zero and negative values are refused. On failure out is left untouched.
bool Positive(const char* text, double& out) {
  double d = 0;
  if (!ReadDouble(text, d) || d <= 0) return false;
  out = d;
  return true;
}

// Both bounds are inclusive; out is set only when the value is in range.
bool Within(const char* text, double lo, double hi, double& out) {
  double d = 0;
  if (!ReadDouble(text, d) || d < lo || d > hi) return false;
  out = d;
  return true;
}

// The range is checked on the 64-bit value before narrowing, so the cast cannot truncate for any
// hi a caller passes.
bool Count(const char* text, std::uint64_t lo, std::uint64_t hi, std::uint32_t& out) {
  std::uint64_t u = 0;
  if (!ReadUnsigned(text, u) || u < lo || u > hi) return false;
  out = static_cast<std::uint32_t>(u);
  return true;
}

bool Whole(const char* text, std::uint64_t lo, std::uint64_t hi, int& out) {
  std::uint64_t u = 0;
  if (!ReadUnsigned(text, u) || u < lo || u > hi) return false;
  out = static_cast<int>(u);
  return true;
}

// Whole numbers in [lo, hi], no two alike.
bool DistinctList(const char* text, std::uint64_t lo, std::uint64_t hi, std::vector<int>& out) {
  // Duplicates are found in a sorted copy, so out keeps the order given. That order matters
  // because --server-pids pairs with --nodes by position.
  std::vector<std::uint64_t> list;
  if (!ReadList(text, lo, hi, list)) return false;
  std::vector<std::uint64_t> sorted = list;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
  out.assign(list.begin(), list.end());
  return true;
}

const char* SetMode(Options& o, const char* v) {
  const std::string_view text = v;
  const Mode modes[] = {Mode::Pilot, Mode::Atc, Mode::Saturate, Mode::Scale};
  // The accepted spellings are exactly the names ModeName returns.
  const auto* m = std::find_if(std::begin(modes), std::end(modes), [&](Mode mode) { return text == ModeName(mode); });
  // The phrase completes a message such as "kel_load: --mode: pilot, atc, saturate or scale (see
  // --help)".
  if (m == std::end(modes)) return "pilot, atc, saturate or scale";
  o.mode = *m;
  return nullptr;
}

const char* SetReports(Options& o, const char* v) {
  const std::string_view text = v;
  if (text != "pilot" && text != "atc") return "pilot or atc";
  o.reports = text == "pilot" ? ReportKind::Pilot : ReportKind::Atc;
  return nullptr;
}

const char* SetScalePilots(Options& o, const char* v) {
  std::vector<std::uint64_t> list;
  if (!ReadList(v, 1, 1'000'000, list)) return "counts separated by commas";
  // greater_equal finds the first pair where the earlier count is not below the later one, so the
  // list must strictly increase; "1000,1000" is refused.
  if (std::adjacent_find(list.begin(), list.end(), std::greater_equal<>()) != list.end()) return "counts must increase";
  o.scalePilots.assign(list.begin(), list.end());
  return nullptr;
}

// --port and --nodes name the same thing (the servers to use), so only one of them may be given.
const char* SetPort(Options& o, const char* v) {
  // Having nodes already set, from either flag, is the sign that one of the two was given before.
  // A repeated --port is refused too.
  if (!o.nodes.empty()) return "give --port or --nodes, once";
  // The slot is created before parsing. A bad port leaves a 0 there, but the usage error ends
  // parsing anyway.
  o.nodes.assign(1, 0);
  return Whole(v, 1, 65535, o.nodes[0]) ? nullptr : "a port number";
}

const char* SetNodes(Options& o, const char* v) {
  if (!o.nodes.empty()) return "give --port or --nodes, once";
  return DistinctList(v, 1, 65535, o.nodes) ? nullptr : "distinct port numbers separated by commas";
}

const char* SetServerPid(Options& o, const char* v) {
  // Same once-only rule as --port/--nodes, shared by --server-pid and --server-pids.
  if (!o.serverPids.empty()) return "give --server-pid or --server-pids, once";
  o.serverPids.assign(1, 0);
  return Whole(v, 1, 0x7fffffff, o.serverPids[0]) ? nullptr : "a process id";
}

const char* SetServerPids(Options& o, const char* v) {
  if (!o.serverPids.empty()) return "give --server-pid or --server-pids, once";
  return DistinctList(v, 1, 0x7fffffff, o.serverPids) ? nullptr : "distinct process ids separated by commas";
}

const char* SetServer(Options& o, const char* v) {
  // Any path is accepted here.
  o.serverBinary = v;
  return nullptr;
}

const char* SetPassword(Options& o, const char* v) {
  // The password is stored before the check. It is rejected if it holds ':', CR or LF.
  o.password = v;
  return o.password.find_first_of(":\r\n") == std::string::npos ? nullptr : "no ':' or line breaks";
}

// A flag: `set` stores its value and returns nullptr, or says what the value must be.
struct Flag {
  // Compared exactly against the whole argument; there is no "--flag=value" form.
  const char* name;
  // Returns nullptr on success, or a phrase used as the usage error.
  const char* (*set)(Options& o, const char* value);
};

// No captures, so each row converts to a plain function pointer.
const Flag kFlags[] = {
    {"--mode", SetMode},
    {"--reports", SetReports},
    {"--pilots", [](Options& o, const char* v) { return Count(v, 0, 1'000'000, o.pilots) ? nullptr : "a count"; }},
    {"--atcs", [](Options& o, const char* v) { return Count(v, 0, 100'000, o.atcs) ? nullptr : "a count"; }},
    {"--rate", [](Options& o, const char* v) { return Positive(v, o.rate) ? nullptr : "a positive number"; }},
    {"--seconds", [](Options& o, const char* v) { return Positive(v, o.seconds) ? nullptr : "a positive number"; }},
    {"--seed", [](Options& o, const char* v) { return ReadUnsigned(v, o.seed) ? nullptr : "a whole number"; }},
    {"--step-nm", [](Options& o, const char* v) { return Within(v, 0, 100, o.stepNm) ? nullptr : "0 to 100"; }},
    {"--scale-pilots", SetScalePilots},
    {"--port", SetPort},
    {"--nodes", SetNodes},
    {"--server-pid", SetServerPid},
    {"--server-pids", SetServerPids},
    {"--broker-pid",
     [](Options& o, const char* v) { return Whole(v, 1, 0x7fffffff, o.brokerPid) ? nullptr : "a process id"; }},
    {"--server", SetServer},
    {"--password", SetPassword},
    {"--start-wait", [](Options& o, const char* v) { return Within(v, 0, 1e9, o.startWait) ? nullptr : "seconds"; }},
    {"--tool-cpu", [](Options& o, const char* v) { return Whole(v, 0, 1023, o.toolCpu) ? nullptr : "a CPU number"; }},
    {"--server-cpu",
     [](Options& o, const char* v) { return Whole(v, 0, 1023, o.serverCpu) ? nullptr : "a CPU number"; }},
    {"--factor",
     [](Options& o, const char* v) { return Positive(v, o.factor) && o.factor > 1 ? nullptr : "a number above 1"; }},
    {"--max-steps", [](Options& o, const char* v) { return Count(v, 1, 1000, o.maxSteps) ? nullptr : "1 to 1000"; }},
    {"--p99-limit-us",
     [](Options& o, const char* v) { return Positive(v, o.p99LimitUs) ? nullptr : "a positive number"; }},
    {"--behind-pct", [](Options& o, const char* v) {
       // 100 is excluded because Verdict's keep factor, 1 − pct/100, would reach 0, and then no
       // step could fail as behind or unsent.
       return Within(v, 0, 100, o.behindPct) && o.behindPct < 100 ? nullptr : "0 to 100";
     }},
    {"--drain", [](Options& o, const char* v) { return Positive(v, o.drain) ? nullptr : "positive seconds"; }},
    {"--settle", [](Options& o, const char* v) { return Positive(v, o.settle) ? nullptr : "positive seconds"; }},
    {"--quiet", [](Options& o, const char* v) { return Positive(v, o.quiet) ? nullptr : "positive seconds"; }},
    {"--login-timeout",
     [](Options& o, const char* v) { return Positive(v, o.loginTimeout) ? nullptr : "positive seconds"; }},
    {"--connect-batch",
     [](Options& o, const char* v) { return Count(v, 1, 100'000, o.connectBatch) ? nullptr : "1 to 100000"; }},
    {"--grace-ms", [](Options& o, const char* v) { return Within(v, 0, 60'000, o.graceMs) ? nullptr : "0 to 60000"; }},
    {"--spin-us", [](Options& o, const char* v) { return Within(v, 0, 1e6, o.spinUs) ? nullptr : "0 to 1000000"; }},
    {"--max-run", [](Options& o, const char* v) { return Positive(v, o.maxRun) ? nullptr : "positive seconds"; }},
    {"--check-distance", [](Options& o, const char* v) {
       // 0 is refused, so a count that is given is always at least 1.
       return ReadUnsigned(v, o.checkDistance) && o.checkDistance > 0 ? nullptr : "a positive count";
     }},
};

// Flags without a value.
bool SetSwitch(Options& o, std::string_view flag) {
  // Only these three names are switches. They are checked before kFlags, so a switch never
  // consumes the argument after it.
  bool* target = flag == "--keep-server-dir" ? &o.keepServerFolder
                 : flag == "--exact-distance" ? &o.exactDistance
                 : flag == "--verbose"        ? &o.verbose
                                              : nullptr;
  if (target != nullptr) *target = true;
  // false means "not a switch", and ParseOptions then looks the argument up in kFlags.
  return target != nullptr;
}

void ApplyDefaults(Options& o) {
  // 0 means "not given", which Positive ensures a user cannot pass. The rate then depends on mode
  // and, for saturate and scale, on --reports.
  if (o.rate == 0) {
    switch (o.mode) {
      case Mode::Pilot: o.rate = 2000; break;
      case Mode::Atc: o.rate = 100; break;
      case Mode::Saturate: o.rate = o.reports == ReportKind::Atc ? 50 : 1000; break;
      case Mode::Scale: o.rate = o.reports == ReportKind::Atc ? 100 : 2000; break;
    }
  }
  if (o.seconds == 0) o.seconds = o.mode == Mode::Saturate ? 3 : 5;
  // A relay between nodes takes a hop more, so a line that should not come may come later.
  if (o.graceMs < 0) o.graceMs = o.nodes.size() > 1 ? 500 : 100;
}

// Combinations the flags alone cannot check; 0 or 2 after saying why.
int CheckTogether(const Options& o) {
  // A later rule overwrites an earlier reason, so at most one message is printed.
  const char* why = nullptr;
  if (!o.serverPids.empty() && o.nodes.empty())
    why = "--server-pid goes with --port, --server-pids with --nodes (a started server is known already)";
  // --server-pids entries pair with --nodes ports by position, so the two counts must match.
  if (!o.serverPids.empty() && !o.nodes.empty() && o.serverPids.size() != o.nodes.size())
    why = "--server-pids needs one process id per port of --nodes, in the same order";
  if (why == nullptr) return 0;
  std::fprintf(stderr, "kel_load: %s\n", why);
  return 2;
}

}  // namespace

// Also the source of the names SetMode accepts, so the two cannot disagree.
const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::Pilot: return "pilot";
    case Mode::Atc: return "atc";
    case Mode::Saturate: return "saturate";
    case Mode::Scale: return "scale";
  }
  // Only for a value outside the enum.
  return "?";
}

int ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Help wins wherever it appears and returns 1 at once, skipping defaults and combination
    // checks.
    if (flag == "--help" || flag == "-h") {
      std::fputs(kHelp, stdout);
      return 1;
    }
    auto usage = [&](const char* why) {
      // Prints the offending argument and the reason, e.g. "kel_load: --rate: a positive number
      // (see --help)".
      std::fprintf(stderr, "kel_load: %.*s: %s (see --help)\n", static_cast<int>(flag.size()), flag.data(), why);
      return 2;
    };
    if (SetSwitch(o, flag)) continue;
    const auto* row = std::find_if(std::begin(kFlags), std::end(kFlags), [&](const Flag& f) { return flag == f.name; });
    // A bare word such as "foo" is reported as an unknown argument; something starting with "--"
    // as an unknown flag.
    if (row == std::end(kFlags)) return usage(flag.starts_with("--") ? "unknown flag" : "unknown argument");
    // A flag given as the last argument has no value to take.
    if (i + 1 >= argc) return usage("needs a value");
    // ++i consumes the next argument as the value even if it looks like a flag: "--rate --seconds"
    // fails with "--rate: a positive number".
    if (const char* why = row->set(o, argv[++i])) return usage(why);
  }
  // Defaults are applied only after every flag, so --mode and --reports may come in any order
  // relative to each other.
  ApplyDefaults(o);
  // Returns 0 or 2; cross-flag checks see the options after defaults are filled.
  return CheckTogether(o);
}

}  // namespace kel::load
