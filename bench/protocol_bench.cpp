#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/Clock.h"
#include "log/OperationsLog.h"
#include "protocol/Dispatcher.h"
#include "protocol/Positions.h"
#include "protocol/ServerEvents.h"

namespace {

// A facility that accepts everything and sends nowhere, so only the server's own work is timed.
class NullFacility final : public kel::ConnectionFacility {
 public:
  void SendLine(kel::Handle, std::string_view text) override { bytes += text.size(); }
  void CloseClient(kel::Handle) override {}
  bool IsConnected(kel::Handle) const override { return true; }
  std::string RemoteAddress(kel::Handle) const override { return "127.0.0.1"; }
  std::size_t ConnectionCount() const override { return 0; }
  std::size_t bytes = 0;
};

void BM_DistanceNm(benchmark::State& state) {
  float lat = 48.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kel::DistanceNm(lat, 2.0f, 49.0f, 2.5f));
    lat += 1e-6f;
  }
}
BENCHMARK(BM_DistanceNm);

// One pilot report dispatched and relayed, with `range(0)` stations logged in: a tenth are
// controllers with ranges of 20 to 150 nm spread over Europe, the rest pilots around them.
void BM_PilotReportRelay(benchmark::State& state) {
  const int stations = static_cast<int>(state.range(0));
  NullFacility facility;
  kel::SystemClock clock;
  kel::OperationsLog log("/tmp");
  kel::ServerState server(facility, clock, log);
  server.clientPassword = "pw";
  kel::ServerEvents events(server);
  std::mt19937 random(42);
  std::uniform_real_distribution<float> lat(40.0f, 55.0f), lon(-5.0f, 15.0f);
  std::uniform_int_distribution<int> range(20, 150);
  for (int i = 1; i <= stations; ++i) {
    const std::string cs = "S" + std::to_string(i);
    if (i % 10 == 0) {
      events.ClientLine(i, "127.0.0.1", "#AA" + cs + ":KEL-MORANT:x:y:pw");
      events.ClientLine(i, "127.0.0.1", "%" + cs + ":x:y:" + std::to_string(range(random)) + ":z:" +
                                            std::to_string(lat(random)) + ":" + std::to_string(lon(random)) + ":0");
    } else {
      events.ClientLine(i, "127.0.0.1", "#AP" + cs + ":SERVER:KEL-MORANT:pw:a:b:c");
    }
  }
  const std::string report = "@N:S1:7000:1:48.5:2.5:35000:450:0:0:x";
  for (auto _ : state) events.ClientLine(1, "127.0.0.1", report);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PilotReportRelay)->Arg(1000)->Arg(10000);

}  // namespace
