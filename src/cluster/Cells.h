#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kel::cluster {

/// Where a position lies on the globe the distance test sees: any latitude and longitude the
/// trigonometry accepts, folded into -90..90 and -180..180.
struct GlobePoint {
  double latitude = 0;
  double longitude = 0;
};
GlobePoint Fold(float latitude, float longitude);

/// A grid of square cells of `size` degrees: rows from the south pole, columns from -180.
struct Grid {
  double size = 1;
  int Rows() const;
  int Columns() const;
  int Row(double latitude) const;
  int Column(double longitude) const;
};

/// The cells that every point closer than `radiusNm` to `center` lies in, and perhaps a few
/// more. Rows whose every column is covered are listed whole; `world` when the reach covers
/// more than `maxCells` cells or the whole globe.
struct Cover {
  bool world = false;
  std::vector<int> fullRows;
  std::vector<std::pair<int, int>> cells;  // row, column
  bool operator==(const Cover&) const = default;
};
Cover CellsWithin(const GlobePoint& center, double radiusNm, const Grid& grid, std::size_t maxCells);

/// The radius in nautical miles that holds every station a range of `range` reaches: the test
/// is on whole miles, strictly below twice the range.
double ReachNm(std::int32_t range);

}  // namespace kel::cluster
