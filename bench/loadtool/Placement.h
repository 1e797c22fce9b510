#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Geo.h"

namespace kel::load {

/// A pilot or a controller: where it is, what it sends, and the connection it uses.
struct Station {
  std::string callsign;
  std::uint32_t conn = 0;
  double lat = 0, lon = 0;  // where it really is; the wire carries it rounded
  Coordinate clat{}, clon{};
  UnitVector u;
  bool placed = false;  // the server holds the position last sent
  std::int32_t range = 0;
  Reach reach;
  double heading = 0;
  std::uint32_t altitude = 0, speed = 0, squawk = 0;
  std::string frequency;
};

/// Moves a station, keeping the text the wire carries and the float the server reads in step.
void SetPosition(Station& s, double lat, double lon);

/// Deterministic traffic: the same seed places the same stations at the same points.
class Placement {
 public:
  Placement(std::uint64_t seed, double stepNm) : rng_(seed), stepNm_(stepNm) {}

  /// Places `count` controllers at the airports; beyond one copy of the map it repeats further east.
  void PlaceControllers(std::uint32_t count);
  /// Adds pilots until there are `count`: most around a controller, the rest en route.
  void PlacePilots(std::uint32_t count);
  /// Moves a pilot one step along its heading, turning back at the edge of the area.
  void Move(Station& pilot) const;

  std::vector<Station>& Atcs() { return atcs_; }
  std::vector<Station>& Pilots() { return pilots_; }
  const std::vector<Station>& Atcs() const { return atcs_; }
  const std::vector<Station>& Pilots() const { return pilots_; }

 private:
  void PlaceNearController(Station& s, double& lat, double& lon, std::size_t& region);
  void PlaceEnRoute(Station& s, double& lat, double& lon, std::size_t& region);

  Rng rng_;
  double stepNm_;
  std::size_t regions_ = 1;  // copies of the map the controllers fill, side by side
  std::vector<Station> atcs_, pilots_;
};

}  // namespace kel::load
