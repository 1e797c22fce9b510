/*
 * Checks RelayIndex against plain scans over the same station tables. For every query, the index
 * must return the same indices in the same ascending order as a linear scan that keeps a station
 * when DistanceNm is strictly below twice the controller's range. Random stations are stored by
 * slot with SetPilot and SetAtc, then queried both by slot and by raw position, which covers
 * stations the index does not hold. Half the slots are then overwritten and every query runs
 * again, so updates to stored slots are checked too. A second test puts pairs right at twice the
 * range, including a pole and a reach covering the whole globe.
 */
#include <gtest/gtest.h>

#include <random>

#include "protocol/Positions.h"
#include "protocol/RelayIndex.h"

namespace kel::test {
namespace {

// A position plus a range in nautical miles. The range is only set for controllers; pilots keep 0.
struct Station {
  float latitude;
  float longitude;
  std::int32_t range;
};

// What scanning the tables in order selects; the index must give exactly this.
std::vector<std::size_t> ScanControllersReaching(const Station& pilot, const std::vector<Station>& atcs) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < atcs.size(); ++i) {
    // Twice the range is computed in long long, so a range near the int32 maximum cannot overflow.
    // The comparison is strict, so a range of 0 or below keeps nothing, even at distance 0.
    if (DistanceNm(pilot.latitude, pilot.longitude, atcs[i].latitude, atcs[i].longitude) < 2LL * atcs[i].range) {
      out.push_back(i);
    }
  }
  return out;
}

// The reach is always the given controller's range. `except` skips that controller's own slot when
// scanning controllers, and passing size_t(-1) skips nothing because no slot has that index.
std::vector<std::size_t> ScanWithin(const Station& atc, const std::vector<Station>& others, std::size_t except) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < others.size(); ++i) {
    if (i != except &&
        DistanceNm(others[i].latitude, others[i].longitude, atc.latitude, atc.longitude) < 2LL * atc.range) {
      out.push_back(i);
    }
  }
  return out;
}

// Positions that stress the grid: poles, the antimeridian, cell borders, repeats of a point,
// angles beyond one turn and values far outside any map.
Station RandomStation(std::mt19937& random, bool controller) {
  // Cases 0 to 5 each come up one time in ten. The default, four times in ten, clusters stations
  // in one region so that many pairs fall within range.
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  Station s{unit(random) * 180.0f - 90.0f, unit(random) * 360.0f - 180.0f, 0};
  switch (kind(random)) {
    case 0: s.latitude = 89.9f + unit(random) * 0.1f; break;
    case 1: s.longitude = 179.95f + unit(random) * 0.1f; break;
    case 2: s.latitude = std::round(s.latitude), s.longitude = std::round(s.longitude); break;
    case 3: s.latitude = 48.0f, s.longitude = 2.0f; break;
    // Shifts the longitude by two full turns either way, so the same place arrives as an angle of
    // several hundred degrees.
    case 4: s.longitude += 720.0f * (unit(random) < 0.5f ? 1.0f : -1.0f); break;
    case 5: s.latitude = 1e6f * unit(random); break;
    default: s.latitude = 40.0f + unit(random) * 15.0f, s.longitude = -5.0f + unit(random) * 20.0f; break;
  }
  if (controller) {
    // The range draw includes zero and negative values, which must select nothing.
    std::uniform_int_distribution<int> range(-5, 200);
    s.range = range(random);
    // This branch is taken one time in ten and gives ranges from 2000 - 5·30 = 1850 up to 2000 +
    // 200·30 = 8000. Twice 8000 is more than the 10817 nm between antipodes.
    if (kind(random) == 0) s.range = 2000 + range(random) * 30;  // wide reaches, up to everything
  }
  return s;
}

TEST(RelayIndex, SelectsExactlyWhatAFullScanSelects) {
  // A fixed seed makes every run test the same stations.
  std::mt19937 random(7);
  std::vector<Station> pilots, atcs;
  RelayIndex index;
  for (int i = 0; i < 1500; ++i) {
    pilots.push_back(RandomStation(random, false));
    index.SetPilot(pilots.size() - 1, pilots.back().latitude, pilots.back().longitude);
  }
  for (int i = 0; i < 200; ++i) {
    atcs.push_back(RandomStation(random, true));
    index.SetAtc(atcs.size() - 1, atcs.back().latitude, atcs.back().longitude, atcs.back().range);
  }
  std::vector<std::size_t> found;
  // The second round runs every query again after half the slots have been overwritten.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t p = 0; p < pilots.size(); ++p) {
      index.ControllersReaching(p, found);
      ASSERT_EQ(found, ScanControllersReaching(pilots[p], atcs)) << "pilot " << p;
    }
    for (std::size_t a = 0; a < atcs.size(); ++a) {
      index.PilotsWithin(a, found);
      // Pilots are never excluded, because size_t(-1) matches no slot.
      ASSERT_EQ(found, ScanWithin(atcs[a], pilots, static_cast<std::size_t>(-1))) << "controller " << a;
      index.ControllersWithin(a, found);
      // A controller is not among the controllers within its own range, so its slot is passed as
      // `except`.
      ASSERT_EQ(found, ScanWithin(atcs[a], atcs, a)) << "controller " << a;
    }
    // Stations of another node, asked about by position: the same answers.
    for (int k = 0; k < 200; ++k) {
      const Station pilot = RandomStation(random, false);
      // These position overloads stand for stations the index does not hold. Nothing is excluded,
      // and the answers must still match the scan over the stored tables.
      index.ControllersReaching(pilot.latitude, pilot.longitude, found);
      ASSERT_EQ(found, ScanControllersReaching(pilot, atcs)) << "remote pilot " << k;
      const Station atc = RandomStation(random, true);
      index.PilotsWithin(atc.latitude, atc.longitude, atc.range, found);
      ASSERT_EQ(found, ScanWithin(atc, pilots, static_cast<std::size_t>(-1))) << "remote controller " << k;
      index.ControllersWithin(atc.latitude, atc.longitude, atc.range, found);
      ASSERT_EQ(found, ScanWithin(atc, atcs, static_cast<std::size_t>(-1))) << "remote controller " << k;
    }
    // Everyone moves; half the controllers change range too.
    for (std::size_t p = 0; p < pilots.size(); p += 2) {
      pilots[p] = RandomStation(random, false);
      index.SetPilot(p, pilots[p].latitude, pilots[p].longitude);
    }
    for (std::size_t a = 0; a < atcs.size(); a += 2) {
      atcs[a] = RandomStation(random, true);
      index.SetAtc(a, atcs[a].latitude, atcs[a].longitude, atcs[a].range);
    }
  }
}

// Pairs whose distance sits right at twice the range, where a shortcut would go wrong first.
TEST(RelayIndex, DecidesBoundaryDistancesLikeTheExactDistance) {
  RelayIndex index;
  std::vector<Station> atcs;
  // Eleven controllers at one point with ranges 25 to 35. The pilot 60 nm away is reached only
  // from range 31 upwards, because 60 < 60 is false.
  for (int r = 25; r <= 35; ++r) atcs.push_back({48.0f, 2.0f, r});
  // 2 × 5409 = 10818 is more than 10817, the largest distance, so this controller reaches every
  // pilot.
  atcs.push_back({0.0f, 0.0f, 5409});  // reaches the antipode: everything
  // A controller on the pole with range 1, asked about a pilot near the pole at another longitude
  // and about the opposite pole.
  atcs.push_back({90.0f, 0.0f, 1});
  for (std::size_t a = 0; a < atcs.size(); ++a) index.SetAtc(a, atcs[a].latitude, atcs[a].longitude, atcs[a].range);
  const std::vector<Station> pilots = {{49.0f, 2.0f, 0}, {48.5f, 2.0f, 0}, {48.0f, 2.0f, 0}, {0.0f, 180.0f, 0},
                                       {89.99f, 120.0f, 0}, {-90.0f, 0.0f, 0}};
  std::vector<std::size_t> found;
  for (std::size_t p = 0; p < pilots.size(); ++p) {
    index.SetPilot(p, pilots[p].latitude, pilots[p].longitude);
    index.ControllersReaching(p, found);
    EXPECT_EQ(found, ScanControllersReaching(pilots[p], atcs)) << "pilot " << p;
  }
}

}  // namespace
}  // namespace kel::test
