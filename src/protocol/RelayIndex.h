#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kel {

/// Finds the stations a position report must reach without scanning the tables: pilots and
/// controllers by position on a 1-degree grid, and controllers also by the cells their reach
/// covers. Every answer is exact: the indexes, ascending, that a full scan comparing
/// DistanceNm with twice the range would select (the caller still checks `active`).
class RelayIndex {
 public:
  /// Records pilot `i`'s position; pilots are added in table order (i == PilotCount()).
  void SetPilot(std::size_t i, float latitude, float longitude);
  /// Records controller `i`'s position and range; controllers are added in table order.
  void SetAtc(std::size_t i, float latitude, float longitude, std::int32_t range);

  std::size_t PilotCount() const { return pilots_.size(); }
  std::size_t AtcCount() const { return atcs_.size(); }

  /// Controllers closer to pilot `pilot` than twice their own range.
  void ControllersReaching(std::size_t pilot, std::vector<std::size_t>& out) const;
  /// Pilots closer to controller `atc` than twice its range.
  void PilotsWithin(std::size_t atc, std::vector<std::size_t>& out) const;
  /// Other controllers closer to controller `atc` than twice its range.
  void ControllersWithin(std::size_t atc, std::vector<std::size_t>& out) const;

  // The same answers for a station that is not in the tables (another node's).
  /// Controllers closer to this position than twice their own range.
  void ControllersReaching(float latitude, float longitude, std::vector<std::size_t>& out) const;
  /// Pilots, and controllers, closer to this position than twice `range`.
  void PilotsWithin(float latitude, float longitude, std::int32_t range, std::vector<std::size_t>& out) const;
  void ControllersWithin(float latitude, float longitude, std::int32_t range, std::vector<std::size_t>& out) const;

 private:
  enum class ReachKind : std::uint8_t { None, Some, All };
  /// What the distance test needs of a station's reach: kept in its Point, next to its position,
  /// so that testing a candidate touches one cache line.
  struct Limit {
    double cosLimit = 1;          // cosine of the largest angle that is still in range
    std::int64_t threshold = 0;   // twice the range
    ReachKind kind = ReachKind::None;
  };
  struct alignas(64) Point {
    double x = 1, y = 0, z = 0;  // unit vector of the position
    float latitude = 0;
    float longitude = 0;
    Limit limit;                  // controllers only
    int cell = -1;                // grid cell, -1 for exotic points
    std::uint32_t slot = 0;       // place in the cell's (or the exotic list's) vector
    bool exotic = false;          // coordinates too large for the fast test: always exact
  };
  /// Where a controller's reach lies: the grid cells it covers, or the list of wide reaches.
  struct Reach {
    bool wide = false;            // too wide for the grid (or off it): in the global list
    std::vector<int> cells;       // cells the reach covers (when not wide)
  };
  /// The lists of a grid's cells: only the cells ever used exist, so an empty server costs next
  /// to nothing, and a lookup is one probe of a flat table.
  class Grid {
   public:
    /// The cell's list, created empty on first use.
    std::vector<std::size_t>& operator[](int cell);
    /// The cell's list, or nothing if it was never used.
    const std::vector<std::size_t>* Find(int cell) const;

   private:
    struct Slot {
      int cell = -1;
      std::vector<std::size_t> list;
    };
    std::size_t Probe(int cell) const;
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
  };

  static Point MakePoint(float latitude, float longitude);
  static Limit MakeLimit(std::int32_t range);
  static Reach MakeReach(const Point& center);
  static bool Within(const Point& a, const Point& b, const Limit& limit);
  static bool WithinExactly(const Point& a, const Point& b, const Limit& limit);

  void Place(Grid& grid, std::vector<std::size_t>& exotic, std::vector<Point>& points, std::size_t i,
             const Point& point);
  void Cover(std::size_t atc);
  void Uncover(std::size_t atc);
  void Reaching(const Point& p, std::vector<std::size_t>& out) const;
  void Around(const Point& center, const Reach& reach, const Grid& grid, const std::vector<std::size_t>& exotic,
              const std::vector<Point>& points, std::size_t except, std::vector<std::size_t>& out) const;

  std::vector<Point> pilots_;
  std::vector<Point> atcs_;
  std::vector<Reach> reaches_;
  Grid pilotCells_;                    // pilots by position
  Grid atcCells_;                      // controllers by position
  Grid coverage_;                      // controllers by the cells their reach covers, ascending
  std::vector<std::size_t> exoticPilots_;
  std::vector<std::size_t> exoticAtcs_;
  std::vector<std::size_t> wideAtcs_;  // reach too wide for the grid, or exotic; ascending
};

}  // namespace kel
