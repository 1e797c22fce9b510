#pragma once

#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/Clock.h"
#include "log/OperationsLog.h"
#include "protocol/ServerEvents.h"

namespace kel::bench {

// A facility that accepts everything and sends nowhere, so only the server's own work is timed.
class NullFacility final : public ConnectionFacility {
 public:
  void SendLine(Handle, std::string_view text) override { bytes += text.size(); }
  void CloseClient(Handle) override {}
  bool IsConnected(Handle) const override { return true; }
  std::string RemoteAddress(Handle) const override { return "127.0.0.1"; }
  std::size_t ConnectionCount() const override { return 0; }
  std::size_t bytes = 0;
};

// A world of `stations` logged-in stations in tiles of 1000 (100 controllers with ranges of 20
// to 150 nm, 900 pilots), each tile about 600 by 1200 nm, so that the traffic around any
// one station is the same whatever the size of the world: the cost per report should be too.
class World {
 public:
  explicit World(int stations) : log_("/tmp"), server_(facility_, clock_, log_), events_(server_) {
    server_.clientPassword = "pw";
    std::mt19937 random(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> range(20, 150);
    int handle = 0;
    for (int tile = 0; handle < stations; ++tile) {
      const auto [latitude, longitude, width] = Tile(tile);
      for (int i = 0; i < 1000 && handle < stations; ++i) {
        const std::string cs = "S" + std::to_string(++handle);
        // Stations keep 5 degrees clear of the tile's edges, so no tile hears its neighbours.
        const std::string position = Number(latitude + (unit(random) - 0.5) * 10.0) + ":" +
                                     Number(longitude + (unit(random) - 0.5) * width * 0.8);
        if (i % 10 == 0) {
          Receive(handle, "#AA" + cs + ":KEL-MORANT:x:y:pw");
          Receive(handle, "%" + cs + ":x:y:" + std::to_string(range(random)) + ":z:" + position + ":0");
          atcReports_.push_back({handle, "%" + cs + ":x:y:" + std::to_string(range(random)) + ":z:" + position + ":0"});
        } else {
          Receive(handle, "#AP" + cs + ":SERVER:KEL-MORANT:pw:a:b:c");
          pilotReports_.push_back({handle, "@N:" + cs + ":7000:1:" + position + ":35000:450:0:0:x"});
          Receive(handle, pilotReports_.back().line);
        }
      }
    }
    std::shuffle(pilotReports_.begin(), pilotReports_.end(), random);
    std::shuffle(atcReports_.begin(), atcReports_.end(), random);
  }

  struct Report {
    int handle;
    std::string line;
  };
  void Receive(int handle, const std::string& line) { events_.ClientLine(handle, "127.0.0.1", line); }
  const std::vector<Report>& pilotReports() const { return pilotReports_; }
  const std::vector<Report>& atcReports() const { return atcReports_; }
  std::size_t bytesSent() const { return facility_.bytes; }
  const ServerState& state() const { return server_; }

 private:
  // Tiles fill bands of latitude between 75 S and 75 N; nearer the poles they are wider in
  // degrees of longitude so that they keep their size in miles (up to 102 tiles).
  static std::tuple<double, double, double> Tile(int tile) {
    for (int band = 0;; ++band) {
      const double latitude = 67.5 - 15.0 * (band % 10);
      const double width = 25.0 / std::cos(latitude * 3.14159265358979 / 180.0);
      const int perBand = static_cast<int>(360.0 / width);
      if (tile < perBand) return {latitude, -175.0 + width * (tile + 0.5), width};
      tile -= perBand;
    }
  }
  static std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.5f", value);
    return text;
  }

  NullFacility facility_;
  SystemClock clock_;
  OperationsLog log_;
  ServerState server_;
  ServerEvents events_;
  std::vector<Report> pilotReports_;
  std::vector<Report> atcReports_;
};

}  // namespace kel::bench
