#include "Placement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace kel::load {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Far enough east that two copies of the map never hear each other.
constexpr double kRegionShift = 40.0;

struct Role {
  const char* name;
  int lo, hi;
};
// Tower, approach and en-route centre: the usual spread of ranges a controller sets.
constexpr Role kRoles[] = {{"TWR", 20, 30}, {"APP", 40, 80}, {"CTR", 100, 150}};

// One copy of the map as (airport, role): every airport has a tower and an approach, one in
// four a centre too, as real sectors are fewer and wider than airports.
std::vector<std::pair<std::size_t, int>> OneRegion(std::size_t airports) {
  std::vector<std::pair<std::size_t, int>> region;
  for (std::size_t k = 0; k < airports; ++k) {
    region.emplace_back(k, 0);
    region.emplace_back(k, 1);
    if (k % 4 == 0) region.emplace_back(k, 2);
  }
  return region;
}

}  // namespace

void SetPosition(Station& s, double lat, double lon) {
  s.lat = lat;
  s.lon = lon;
  s.clat = MakeCoordinate(lat);
  s.clon = MakeCoordinate(lon);
  s.u = ToUnit(s.clat.value, s.clon.value);
}

void Placement::PlaceControllers(std::uint32_t count) {
  std::vector<Airport> airports = EuropeanAirports();
  for (std::size_t i = airports.size(); i > 1; --i)
    std::swap(airports[i - 1], airports[rng_.Below(static_cast<std::uint32_t>(i))]);
  const auto region = OneRegion(airports.size());
  atcs_.reserve(count);
  for (std::uint32_t j = 0; j < count; ++j) {
    const auto [airport, roleIndex] = region[j % region.size()];
    const Airport& a = airports[airport];
    const std::size_t series = j / region.size();
    const Role& role = kRoles[roleIndex];
    Station s;
    s.callsign = std::string(a.icao) + "_" + role.name + (series > 0 ? std::to_string(series + 1) : "");
    s.range = role.lo + static_cast<std::int32_t>(rng_.Below(static_cast<std::uint32_t>(role.hi - role.lo + 1)));
    // Beyond one copy of the map, the map repeats further east, so the number of controllers
    // that hear a pilot stays that of one busy region (about five).
    double lat = a.lat, lon = a.lon + kRegionShift * static_cast<double>(series);
    regions_ = std::max<std::size_t>(regions_, series + 1);
    if (roleIndex == 2) {
      Offset(lat, lon, rng_.Uniform(0, 60), rng_.Uniform(0, 2 * kPi));
    } else {
      Offset(lat, lon, rng_.Uniform(0, 2), rng_.Uniform(0, 2 * kPi));
    }
    SetPosition(s, lat, lon);
    s.reach = Reach(s.clat.value, s.clon.value, s.range);
    char frequency[16];
    std::snprintf(frequency, sizeof frequency, "1%02u.%03u", 18 + rng_.Below(19), 5 * rng_.Below(200));
    s.frequency = frequency;
    atcs_.push_back(std::move(s));
  }
}

void Placement::PlaceNearController(Station& s, double& lat, double& lon, std::size_t& region) {
  // Some just beyond the controller's reach, as traffic gathers near airports.
  const Station& c = atcs_[rng_.Below(static_cast<std::uint32_t>(atcs_.size()))];
  lat = c.lat;
  lon = c.lon;
  region = static_cast<std::size_t>(std::floor((c.lon + 20.0) / kRegionShift));
  Offset(lat, lon, std::sqrt(rng_.Uniform()) * 2.5 * c.range, rng_.Uniform(0, 2 * kPi));
  s.heading = rng_.Uniform(0, 2 * kPi);
  s.altitude = 1000 * (2 + rng_.Below(11));
}

void Placement::PlaceEnRoute(Station& s, double& lat, double& lon, std::size_t& region) {
  const auto& airports = EuropeanAirports();
  const Airport& a = airports[rng_.Below(static_cast<std::uint32_t>(airports.size()))];
  const Airport& b = airports[rng_.Below(static_cast<std::uint32_t>(airports.size()))];
  const double t = rng_.Uniform(0.1, 0.9);
  region = rng_.Below(static_cast<std::uint32_t>(regions_));
  lat = a.lat + t * (b.lat - a.lat);
  lon = a.lon + t * (b.lon - a.lon) + kRegionShift * static_cast<double>(region);
  s.heading = std::atan2((b.lon - a.lon) * std::cos(lat * kPi / 180), b.lat - a.lat);
  Offset(lat, lon, rng_.Uniform(-10, 10), s.heading + kPi / 2);
  s.altitude = 1000 * (25 + rng_.Below(15));
}

void Placement::PlacePilots(std::uint32_t count) {
  static const char* const airlines[] = {"AFR", "DLH", "BAW", "KLM", "EZY", "RYR",
                                         "SWR", "AUA", "IBE", "AZA", "SAS", "TAP"};
  pilots_.reserve(count);
  for (std::uint32_t i = static_cast<std::uint32_t>(pilots_.size()); i < count; ++i) {
    Station s;
    char callsign[24];
    std::snprintf(callsign, sizeof callsign, "%s%05u", airlines[i % 12], i);
    s.callsign = callsign;
    double lat = 0, lon = 0;
    std::size_t region = 0;
    if (!atcs_.empty() && rng_.Uniform() < 0.7) {
      PlaceNearController(s, lat, lon, region);
    } else {
      PlaceEnRoute(s, lat, lon, region);
    }
    const double east = kRegionShift * static_cast<double>(region);
    SetPosition(s, std::clamp(lat, 38.0, 58.0), std::clamp(lon, east - 8.0, east + 23.0));
    s.speed = 180 + rng_.Below(300);
    s.squawk = 1000 + rng_.Below(6000);
    pilots_.push_back(std::move(s));
  }
}

void Placement::Move(Station& p) const {
  if (stepNm_ <= 0) return;
  double lat = p.lat, lon = p.lon;
  Offset(lat, lon, stepNm_, p.heading);
  // Traffic leaving the area turns back, so it stays where the controllers are.
  if (lat < 38 || lat > 58 || lon < -8 || lon > 23) {
    p.heading += kPi;
    lat = p.lat;
    lon = p.lon;
    Offset(lat, lon, stepNm_, p.heading);
  }
  SetPosition(p, lat, lon);
}

}  // namespace kel::load
