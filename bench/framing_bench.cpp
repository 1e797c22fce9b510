#include <benchmark/benchmark.h>

#include <string>

#include "core/Fields.h"
#include "net/Framer.h"

namespace {

const std::string kReport = "@N:AFR123:7000:1:48.85000:2.35000:35000:450:0:0:0";

// Lines per second through reassembly and splitting, with reads cut at a fixed size so that most
// reads end inside a line, as they do under load.
void BM_FramingAndSplit(benchmark::State& state) {
  const auto readSize = static_cast<std::size_t>(state.range(0));
  std::string stream;
  for (int i = 0; i < 1000; ++i) stream += kReport + "\r\n";
  kel::Framer framer;
  kel::t_tranches tokens;
  std::size_t lines = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.size(); at += readSize) {
      framer.Feed(std::string_view(stream).substr(at, readSize), [&](std::string_view line) {
        kel::SplitFields(':', line, tokens);
        ++lines;
      });
    }
    benchmark::DoNotOptimize(tokens.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(lines));
}
BENCHMARK(BM_FramingAndSplit)->Arg(64)->Arg(1500)->Arg(65536);

}  // namespace
