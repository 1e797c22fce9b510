#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kel::load {

enum class Mode { Pilot, Atc, Saturate, Scale };
enum class ReportKind { Pilot, Atc };

struct Options {
  Mode mode = Mode::Pilot;
  ReportKind reports = ReportKind::Pilot;  // what saturate and scale send
  std::uint32_t pilots = 1000;
  std::uint32_t atcs = 100;
  double rate = 0;     // 0: the mode's default
  double seconds = 0;  // 0: the mode's default
  std::uint64_t seed = 1;
  double stepNm = 0.3;

  std::vector<int> nodes;  // ports of running servers; empty: start one
  std::string serverBinary;
  std::vector<int> serverPids;  // in the order of `nodes`
  int brokerPid = 0;
  int toolCpu = -1;
  int serverCpu = -1;
  std::string password = "pw";
  double startWait = 120;
  bool keepServerFolder = false;

  double drain = 5;
  double settle = 60;
  double loginTimeout = 20;
  std::uint32_t connectBatch = 256;
  double graceMs = -1;  // -1: 100 ms on one server, 500 ms across several nodes
  double quiet = 2;
  double spinUs = 0;

  double factor = 1.5;
  std::uint32_t maxSteps = 15;
  double p99LimitUs = 10000;
  double behindPct = 5;
  std::vector<std::uint32_t> scalePilots = {1000, 5000, 20000};

  double maxRun = 1800;
  bool exactDistance = false;
  std::uint64_t checkDistance = 0;
  bool verbose = false;
};

/// Reads argv into `options`. Returns 0 to go on, 1 after printing help (exit 0), 2 on a usage
/// error (already reported on stderr).
int ParseOptions(int argc, char** argv, Options& options);

const char* ModeName(Mode mode);

}  // namespace kel::load
