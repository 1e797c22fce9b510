#include "Geo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kel::load {
namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;
constexpr long double kEarthRadiusNm = 3443.0L;
constexpr double kPiD = 3.14159265358979323846;

// π is applied before the division, in extended precision, exactly as the server does: a
// different order can move a result across a rounding boundary.
long double Radians(long double degrees) { return (kPi * degrees) / 180.0L; }

// Half-width, in nautical miles, of the band around a threshold where the quick test defers to
// the exact formula. Double rounding errors are many orders of magnitude smaller.
constexpr double kBandNm = 1e-3;

}  // namespace

std::int32_t DistanceNm(float lat1, float lon1, float lat2, float lon2) {
  const long double a1 = Radians(lat1);
  const long double a2 = Radians(lat2);
  const long double dl = Radians(static_cast<long double>(lon1) - static_cast<long double>(lon2));
  long double c = cosl(a1) * cosl(a2);
  c = c * cosl(dl);
  c = c + sinl(a1) * sinl(a2);
  c = std::clamp(c, -1.0L, 1.0L);
  const long double sigma = atan2l(sqrtl(1.0L - c * c), c);
  return static_cast<std::int32_t>(nearbyintl(sigma * kEarthRadiusNm));
}

Coordinate MakeCoordinate(double degrees) {
  Coordinate c{};
  std::snprintf(c.text, sizeof c.text, "%.6f", degrees);
  // The tool's own locale is never changed from "C", so this reads "." as the server does.
  c.value = std::strtof(c.text, nullptr);
  return c;
}

UnitVector ToUnit(float lat, float lon) {
  const double a = static_cast<double>(lat) * kPiD / 180.0;
  const double b = static_cast<double>(lon) * kPiD / 180.0;
  return {std::cos(a) * std::cos(b), std::cos(a) * std::sin(b), std::sin(a)};
}

Reach::Reach(float lat, float lon, std::int32_t range)
    : lat_(lat), lon_(lon), u_(ToUnit(lat, lon)), threshold_(2LL * range) {
  // Rounded distance < T  ⇔  exact distance below T − ½ (ties aside, which the band covers).
  const double edge = static_cast<double>(threshold_) - 0.5;
  const double inner = (edge - kBandNm) / static_cast<double>(kEarthRadiusNm);
  const double outer = (edge + kBandNm) / static_cast<double>(kEarthRadiusNm);
  // Outside (0, π) the cosine no longer orders distances: leave those cases to the exact formula.
  if (inner > 0 && outer < kPiD) {
    surelyInside_ = std::cos(inner);
    surelyOutside_ = std::cos(outer);
  }
}

bool Reach::Covers(float lat, float lon, const UnitVector& u, bool exact) const {
  if (!exact) {
    const double dot = u.x * u_.x + u.y * u_.y + u.z * u_.z;
    if (dot > surelyInside_) return true;
    if (dot < surelyOutside_) return false;
  }
  return DistanceNm(lat, lon, lat_, lon_) < threshold_;
}

const std::vector<Airport>& EuropeanAirports() {
  static const std::vector<Airport> airports = {
      {"LFPG", 49.0097, 2.5479},  {"LFPO", 48.7233, 2.3794},  {"EGLL", 51.4700, -0.4543}, {"EGKK", 51.1537, -0.1821},
      {"EGSS", 51.8850, 0.2350},  {"EGCC", 53.3537, -2.2750}, {"EHAM", 52.3105, 4.7683},  {"EBBR", 50.9014, 4.4844},
      {"EDDF", 50.0379, 8.5622},  {"EDDM", 48.3537, 11.7750}, {"EDDL", 51.2895, 6.7668},  {"EDDH", 53.6304, 9.9882},
      {"EDDB", 52.3667, 13.5033}, {"EDDS", 48.6899, 9.2220},  {"EDDK", 50.8659, 7.1427},  {"LSZH", 47.4582, 8.5555},
      {"LSGG", 46.2381, 6.1090},  {"LOWW", 48.1103, 16.5697}, {"LKPR", 50.1008, 14.2600}, {"LFLL", 45.7256, 5.0811},
      {"LFML", 43.4393, 5.2214},  {"LFMN", 43.6584, 7.2159},  {"LFBO", 43.6291, 1.3638},  {"LFBD", 44.8283, -0.7156},
      {"LFRS", 47.1532, -1.6107}, {"LFSB", 47.5896, 7.5299},  {"LFST", 48.5383, 7.6282},  {"LIMC", 45.6306, 8.7231},
      {"LIML", 45.4451, 9.2767},  {"LIPZ", 45.5053, 12.3519}, {"LIRF", 41.8003, 12.2389}, {"LIRN", 40.8860, 14.2908},
      {"LIPE", 44.5354, 11.2887}, {"LEBL", 41.2974, 2.0833},  {"LEMD", 40.4983, -3.5676}, {"LEBB", 43.3011, -2.9106},
      {"EKCH", 55.6180, 12.6560}, {"ESMS", 55.5363, 13.3762}, {"EDDW", 53.0475, 8.7867},  {"EDDP", 51.4239, 12.2364},
      {"EDDN", 49.4987, 11.0669}, {"LOWS", 47.7933, 13.0043}, {"LOWI", 47.2602, 11.3439}, {"LJLJ", 46.2237, 14.4576},
      {"LDZA", 45.7429, 16.0688}, {"LHBP", 47.4298, 19.2611}, {"EGPH", 55.9500, -3.3725}, {"EGBB", 52.4539, -1.7480},
      {"EGGD", 51.3827, -2.7191}, {"EGNX", 52.8311, -1.3281}, {"ELLX", 49.6233, 6.2044},  {"LFRB", 48.4479, -4.4185},
      {"LFPB", 48.9694, 2.4414},  {"EHRD", 51.9569, 4.4372},  {"EBLG", 50.6374, 5.4432},  {"EDDV", 52.4611, 9.6850},
      {"LKTB", 49.1513, 16.6944}, {"LZIB", 48.1702, 17.2127}, {"LIRQ", 43.8100, 11.2051}, {"LIMF", 45.2008, 7.6496},
      {"LFKJ", 41.9236, 8.8029},  {"LIEO", 40.8987, 9.5176},
  };
  return airports;
}

std::uint64_t Rng::Next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

double Rng::Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

void Offset(double& lat, double& lon, double nm, double headingRad) {
  const double dLat = nm * std::cos(headingRad) / 60.0;
  const double dLon = nm * std::sin(headingRad) / (60.0 * std::cos(lat * kPiD / 180.0));
  lat += dLat;
  lon += dLon;
}

std::uint64_t CheckDistanceShortcut(std::uint64_t samples, std::uint64_t seed) {
  Rng rng(seed);
  std::uint64_t disagreements = 0;
  for (std::uint64_t i = 0; i < samples; ++i) {
    const double clat = rng.Uniform(40, 56), clon = rng.Uniform(-5, 20);
    const auto range = static_cast<std::int32_t>(20 + rng.Below(131));
    const Coordinate cla = MakeCoordinate(clat), clo = MakeCoordinate(clon);
    const Reach reach(cla.value, clo.value, range);
    // Points are put within a few miles of the edge, where a wrong shortcut would show.
    double plat = clat, plon = clon;
    Offset(plat, plon, 2.0 * range - 0.5 + rng.Uniform(-3, 3), rng.Uniform(0, 2 * kPiD));
    const Coordinate pla = MakeCoordinate(plat), plo = MakeCoordinate(plon);
    const UnitVector u = ToUnit(pla.value, plo.value);
    if (reach.Covers(pla.value, plo.value, u, false) != reach.Covers(pla.value, plo.value, u, true)) ++disagreements;
  }
  return disagreements;
}

}  // namespace kel::load
