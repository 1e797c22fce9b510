#include "Options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

namespace kel::load {
namespace {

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
  --server PATH         the server binary to start              [<tool folder>/../kelmorant]
  --password PW         client password (written into a started server's server.ini) [pw]
  --start-wait S        while another server holds the machine, retry for S s    [120]
  --keep-server-dir     keep the started server's temporary folder (logs) and print it

CPU placement
  --tool-cpu N          pin the tool to CPU N
  --server-cpu N        pin the server (started, or --server-pid) to CPU N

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
                        unexpected ones                                          [100]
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
  (utime+stime over the window and per report) and the tool's own CPU use.

Exit status: 0 when every delivery matched (saturate: no unexpected or wrong delivery and no
lost connection), 1 when a check failed, 2 on a usage or set-up error, 130 when interrupted.
)";

bool ReadDouble(const char* text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return errno == 0 && end != text && *end == '\0' && std::isfinite(value);
}

bool ReadUnsigned(const char* text, std::uint64_t& value) {
  if (*text == '-' || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 10);
  return errno == 0 && *end == '\0';
}

}  // namespace

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::Pilot: return "pilot";
    case Mode::Atc: return "atc";
    case Mode::Saturate: return "saturate";
    case Mode::Scale: return "scale";
  }
  return "?";
}

int ParseOptions(int argc, char** argv, Options& o) {
  bool rateGiven = false, secondsGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::fputs(kHelp, stdout);
      return 1;
    }
    auto usage = [&](const char* why) {
      std::fprintf(stderr, "kel_load: %.*s: %s (see --help)\n", static_cast<int>(flag.size()), flag.data(), why);
      return 2;
    };
    // Flags without a value.
    if (flag == "--keep-server-dir") {
      o.keepServerFolder = true;
      continue;
    }
    if (flag == "--exact-distance") {
      o.exactDistance = true;
      continue;
    }
    if (flag == "--verbose") {
      o.verbose = true;
      continue;
    }
    if (i + 1 >= argc) return usage(flag.starts_with("--") ? "needs a value or is unknown" : "unknown argument");
    const char* value = argv[++i];
    double d = 0;
    std::uint64_t u = 0;
    auto positive = [&](double& out) {
      if (!ReadDouble(value, d) || d <= 0) return false;
      out = d;
      return true;
    };
    auto count = [&](std::uint32_t& out, std::uint64_t lo, std::uint64_t hi) {
      if (!ReadUnsigned(value, u) || u < lo || u > hi) return false;
      out = static_cast<std::uint32_t>(u);
      return true;
    };
    if (flag == "--mode") {
      const std::string_view v = value;
      const Mode modes[] = {Mode::Pilot, Mode::Atc, Mode::Saturate, Mode::Scale};
      const auto* m = std::find_if(std::begin(modes), std::end(modes), [&](Mode mode) { return v == ModeName(mode); });
      if (m == std::end(modes)) return usage("pilot, atc, saturate or scale");
      o.mode = *m;
    } else if (flag == "--reports") {
      const std::string_view v = value;
      if (v != "pilot" && v != "atc") return usage("pilot or atc");
      o.reports = v == "pilot" ? ReportKind::Pilot : ReportKind::Atc;
    } else if (flag == "--pilots") {
      if (!count(o.pilots, 0, 1'000'000)) return usage("a count");
    } else if (flag == "--atcs") {
      if (!count(o.atcs, 0, 100'000)) return usage("a count");
    } else if (flag == "--rate") {
      if (!positive(o.rate)) return usage("a positive number");
      rateGiven = true;
    } else if (flag == "--seconds") {
      if (!positive(o.seconds)) return usage("a positive number");
      secondsGiven = true;
    } else if (flag == "--seed") {
      if (!ReadUnsigned(value, o.seed)) return usage("a whole number");
    } else if (flag == "--step-nm") {
      if (!ReadDouble(value, d) || d < 0 || d > 100) return usage("0 to 100");
      o.stepNm = d;
    } else if (flag == "--scale-pilots") {
      o.scalePilots.clear();
      std::string list = value;
      for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, comma - at);
        if (!ReadUnsigned(item.c_str(), u) || u == 0 || u > 1'000'000) return usage("counts separated by commas");
        if (!o.scalePilots.empty() && u <= o.scalePilots.back()) return usage("counts must increase");
        o.scalePilots.push_back(static_cast<std::uint32_t>(u));
        at = comma + 1;
      }
    } else if (flag == "--port") {
      if (!ReadUnsigned(value, u) || u == 0 || u > 65535) return usage("a port number");
      o.port = static_cast<int>(u);
    } else if (flag == "--server-pid") {
      if (!ReadUnsigned(value, u) || u == 0 || u > 0x7fffffff) return usage("a process id");
      o.serverPid = static_cast<int>(u);
    } else if (flag == "--server") {
      o.serverBinary = value;
    } else if (flag == "--password") {
      o.password = value;
      if (o.password.find_first_of(":\r\n") != std::string::npos) return usage("no ':' or line breaks");
    } else if (flag == "--start-wait") {
      if (!ReadDouble(value, d) || d < 0) return usage("seconds");
      o.startWait = d;
    } else if (flag == "--tool-cpu" || flag == "--server-cpu") {
      if (!ReadUnsigned(value, u) || u > 1023) return usage("a CPU number");
      (flag == "--tool-cpu" ? o.toolCpu : o.serverCpu) = static_cast<int>(u);
    } else if (flag == "--factor") {
      if (!ReadDouble(value, d) || d <= 1) return usage("a number above 1");
      o.factor = d;
    } else if (flag == "--max-steps") {
      if (!count(o.maxSteps, 1, 1000)) return usage("1 to 1000");
    } else if (flag == "--p99-limit-us") {
      if (!positive(o.p99LimitUs)) return usage("a positive number");
    } else if (flag == "--behind-pct") {
      if (!ReadDouble(value, d) || d < 0 || d >= 100) return usage("0 to 100");
      o.behindPct = d;
    } else if (flag == "--drain") {
      if (!positive(o.drain)) return usage("positive seconds");
    } else if (flag == "--settle") {
      if (!positive(o.settle)) return usage("positive seconds");
    } else if (flag == "--quiet") {
      if (!positive(o.quiet)) return usage("positive seconds");
    } else if (flag == "--login-timeout") {
      if (!positive(o.loginTimeout)) return usage("positive seconds");
    } else if (flag == "--connect-batch") {
      if (!count(o.connectBatch, 1, 100'000)) return usage("1 to 100000");
    } else if (flag == "--grace-ms") {
      if (!ReadDouble(value, d) || d < 0 || d > 60'000) return usage("0 to 60000");
      o.graceMs = d;
    } else if (flag == "--spin-us") {
      if (!ReadDouble(value, d) || d < 0 || d > 1e6) return usage("0 to 1000000");
      o.spinUs = d;
    } else if (flag == "--max-run") {
      if (!positive(o.maxRun)) return usage("positive seconds");
    } else if (flag == "--check-distance") {
      if (!ReadUnsigned(value, o.checkDistance) || o.checkDistance == 0) return usage("a positive count");
    } else {
      return usage("unknown flag");
    }
  }
  if (!rateGiven) {
    switch (o.mode) {
      case Mode::Pilot: o.rate = 2000; break;
      case Mode::Atc: o.rate = 100; break;
      case Mode::Saturate: o.rate = o.reports == ReportKind::Atc ? 50 : 1000; break;
      case Mode::Scale: o.rate = o.reports == ReportKind::Atc ? 100 : 2000; break;
    }
  }
  if (!secondsGiven) o.seconds = o.mode == Mode::Saturate ? 3 : 5;
  if (o.serverPid != 0 && o.port == 0) {
    std::fprintf(stderr, "kel_load: --server-pid goes with --port (a started server is known already)\n");
    return 2;
  }
  return 0;
}

}  // namespace kel::load
