// A fixed, deterministic piece of server work for instruction counts: callgrind counts the same
// number for the same binary whatever else the machine is doing, so changes can be compared.
//   valgrind --tool=callgrind --callgrind-out-file=/dev/null build/bench/kel_workload [mode]
// Modes: all (default: every pilot's report twice, every controller's once), pilot (every
// pilot's report twice), idle (the same world built, no report dispatched). A mode's count
// minus the idle count is the cost of its reports alone.
#include <cstdio>
#include <cstring>

#include "World.h"

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "all";
  const bool pilots = std::strcmp(mode, "all") == 0 || std::strcmp(mode, "pilot") == 0;
  const bool atcs = std::strcmp(mode, "all") == 0;
  if (!pilots && std::strcmp(mode, "idle") != 0) {
    std::fprintf(stderr, "usage: kel_workload [all|pilot|idle]\n");
    return 2;
  }
  kel::bench::World world(10000);
  std::size_t reports = 0;
  for (int round = 0; pilots && round < 2; ++round) {
    for (const auto& report : world.pilotReports()) world.Receive(report.handle, report.line);
    reports += world.pilotReports().size();
  }
  if (atcs) {
    for (const auto& report : world.atcReports()) world.Receive(report.handle, report.line);
    reports += world.atcReports().size();
  }
  std::printf("%s: %zu reports, %zu bytes relayed\n", mode, reports, world.bytesSent());
  return 0;
}
