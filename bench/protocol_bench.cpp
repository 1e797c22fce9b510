/*
 * Microbenchmarks the distance function and the dispatch of pilot and controller reports through a
 * World built with size 1000, 10000 or 100000. Each loop walks the World's ready-made report lines
 * in a cycle, so every iteration dispatches a real line.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>

#include "World.h"
#include "protocol/Positions.h"

namespace {

using kel::bench::World;

void BM_DistanceNm(benchmark::State& state) {
  float lat = 48.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kel::DistanceNm(lat, 2.0f, 49.0f, 2.5f));
    // Nudging the latitude each pass keeps the call from being treated as a constant.
    lat += 1e-6f;
  }
}
BENCHMARK(BM_DistanceNm);

// One pilot report dispatched and relayed to the controllers in range (about five here).
void BM_PilotReportRelay(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  const auto& reports = world.pilotReports();
  std::size_t next = 0;
  // Bytes are counted before the loop, so the per-report figure covers only timed dispatches; the
  // index wraps to 0 to reuse the lines.
  const std::size_t before = world.bytesSent();
  for (auto _ : state) {
    const auto& report = reports[next];
    world.Receive(report.handle, report.line);
    next = next + 1 == reports.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["relayed_bytes_per_report"] =
      static_cast<double>(world.bytesSent() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PilotReportRelay)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// One controller report dispatched and relayed to the pilots and controllers within its range.
void BM_AtcReportRelay(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  const auto& reports = world.atcReports();
  std::size_t next = 0;
  for (auto _ : state) {
    const auto& report = reports[next];
    world.Receive(report.handle, report.line);
    next = next + 1 == reports.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AtcReportRelay)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
