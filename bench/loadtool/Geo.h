#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kel::load {

/// Great-circle distance in whole nautical miles as the server computes it, so that the tool
/// knows exactly who must receive a report. The first point is the receiver, the second the
/// centre whose range decides.
std::int32_t DistanceNm(float lat1, float lon1, float lat2, float lon2);

/// A coordinate as sent on the wire ("%.6f") and the float the server reads back from it.
struct Coordinate {
  char text[24];
  float value;
};
Coordinate MakeCoordinate(double degrees);

/// A point on the unit sphere, for a quick dot-product test before the exact distance.
struct UnitVector {
  double x = 0, y = 0, z = 0;
};
UnitVector ToUnit(float lat, float lon);

/// A centre with a relay threshold (2 × range): decides whether a point lies strictly inside.
class Reach {
 public:
  Reach() = default;
  Reach(float lat, float lon, std::int32_t range);
  /// Whether DistanceNm(point, centre) < 2 × range. `exact` skips the quick test.
  bool Covers(float lat, float lon, const UnitVector& u, bool exact) const;
  std::int64_t Threshold() const { return threshold_; }

 private:
  float lat_ = 0, lon_ = 0;
  UnitVector u_;
  std::int64_t threshold_ = 0;
  // Dot products beyond these are decided without the exact formula; between them it is used.
  double surelyInside_ = 2.0;
  double surelyOutside_ = -2.0;
};

struct Airport {
  const char* icao;
  double lat, lon;
};
const std::vector<Airport>& EuropeanAirports();

/// Small deterministic generator (splitmix64): the same seed gives the same traffic everywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  double Uniform();  // [0, 1)
  double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }

 private:
  std::uint64_t state_;
};

/// The point `nm` nautical miles from (lat, lon) on bearing `headingRad` (flat approximation;
/// only used to place traffic, never to decide who receives what).
void Offset(double& lat, double& lon, double nm, double headingRad);

/// Compares the quick test with the exact formula on `samples` random pairs placed near their
/// thresholds; returns the number of disagreements (0 expected).
std::uint64_t CheckDistanceShortcut(std::uint64_t samples, std::uint64_t seed);

}  // namespace kel::load
