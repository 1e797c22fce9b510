// A fixed, deterministic piece of server work for instruction counts: callgrind counts the same
// number for the same binary whatever else the machine is doing, so changes can be compared.
//   valgrind --tool=callgrind --callgrind-out-file=/dev/null build/bench/kel_workload
#include <cstdio>

#include "World.h"

int main() {
  kel::bench::World world(10000);
  for (int round = 0; round < 2; ++round) {
    for (const auto& report : world.pilotReports()) world.Receive(report.handle, report.line);
  }
  for (const auto& report : world.atcReports()) world.Receive(report.handle, report.line);
  std::printf("%zu bytes relayed\n", world.bytesSent());
  return 0;
}
