// What the operators' status document costs: one build for every station logged in, which the
// server makes at most once a second whatever the number of readers.
#include <benchmark/benchmark.h>

#include <optional>

#include "World.h"
#include "http/Metrics.h"
#include "http/StatusFeed.h"
#include "http/StatusJson.h"

namespace kel::bench {
namespace {

void BM_StatusDocument(benchmark::State& state) {
  const World world(static_cast<int>(state.range(0)));
  const StatusContext context{"bench", std::chrono::system_clock::now()};
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string document = BuildStatusJson(world.state(), context);
    bytes = document.size();
    benchmark::DoNotOptimize(document.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["stations"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_StatusDocument)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// One turn of the loop's share of a build: what a relay may wait behind while the document is built.
void BM_StatusSlice(benchmark::State& state) {
  const World world(static_cast<int>(state.range(0)));
  std::optional<StatusBuilder> builder;
  for (auto _ : state) {
    if (!builder) {
      state.PauseTiming();
      builder.emplace(world.state(), std::size_t{8} << 20);
      state.ResumeTiming();
    }
    if (builder->Step(StatusFeed::kSliceStations)) {
      state.PauseTiming();
      builder.reset();
      state.ResumeTiming();
    }
  }
  state.counters["stations"] = static_cast<double>(StatusFeed::kSliceStations);
}
BENCHMARK(BM_StatusSlice)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_MetricsPage(benchmark::State& state) {
  const World world(static_cast<int>(state.range(0)));
  const HttpStats http;
  for (auto _ : state) benchmark::DoNotOptimize(MetricsText(world.state(), http));
}
BENCHMARK(BM_MetricsPage)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kel::bench
