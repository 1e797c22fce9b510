/*
 * Maps positions onto a latitude and longitude grid, and finds the cells that a station's reach
 * can touch. Fold normalises a position through its unit vector. Grid turns the folded angles into
 * row and column indices, and ReachNm turns a range into a radius. CellsWithin combines them into
 * a Cover of whole rows or single cells, and falls back to `world` when the box is too large.
 */
#include "cluster/Cells.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kel::cluster {
namespace {

// A distance divided by this radius is an angle in radians.
constexpr double kEarthRadiusNm = 3443.0;
constexpr double kDegree = std::numbers::pi / 180.0;

}  // namespace

GlobePoint Fold(float latitude, float longitude) {
  const double a = static_cast<double>(latitude) * kDegree;
  const double o = static_cast<double>(longitude) * kDegree;
  const double x = std::cos(a) * std::cos(o);
  const double y = std::cos(a) * std::sin(o);
  const double z = std::sin(a);
  // For example, latitude 100 and longitude 0 give x=cos100°<0 and z=sin100°, which folds to
  // latitude 80 and longitude 180.
  return {std::atan2(z, std::hypot(x, y)) / kDegree, std::atan2(y, x) / kDegree};
}

int Grid::Rows() const { return static_cast<int>(std::ceil(180.0 / size)); }
int Grid::Columns() const { return static_cast<int>(std::ceil(360.0 / size)); }

int Grid::Row(double latitude) const {
  // The clamp keeps latitude 90 in the last row: with size 1 it gives floor(180)=180, which is
  // clamped to 179.
  return std::clamp(static_cast<int>(std::floor((latitude + 90.0) / size)), 0, Rows() - 1);
}

int Grid::Column(double longitude) const {
  const int columns = Columns();
  const int column = static_cast<int>(std::floor((longitude + 180.0) / size)) % columns;
  // % keeps the sign of a negative operand, so adding columns back brings the result into
  // 0..columns-1; longitude 180 wraps to column 0.
  return column < 0 ? column + columns : column;
}

// For example, range 10 gives 21 nm; a range of zero or less reaches nothing.
double ReachNm(std::int32_t range) { return range > 0 ? 2.0 * static_cast<double>(range) + 1.0 : 0.0; }

// A box around the circle, one cell wider on every side than the trigonometry asks, so that
// rounding at a cell's edge never leaves a station out; the receiving node tests exactly.
Cover CellsWithin(const GlobePoint& center, double radiusNm, const Grid& grid, std::size_t maxCells) {
  Cover cover;
  if (!(radiusNm > 0)) return cover;
  const double theta = radiusNm / kEarthRadiusNm;
  if (theta >= std::numbers::pi || !std::isfinite(center.latitude) || !std::isfinite(center.longitude)) {
    cover.world = true;
    return cover;
  }
  const double south = center.latitude - theta / kDegree - grid.size;
  const double north = center.latitude + theta / kDegree + grid.size;
  double halfWidth = 360.0;  // degrees of longitude either side; 360: every column
  // When the box touches a pole, longitude is unbounded there, so every column stays.
  if (south > -90.0 && north < 90.0) {
    const double widest = std::max(std::abs(south), std::abs(north)) * kDegree;
    // The width is taken at the box's edge farthest from the equator, where a degree of longitude
    // is shortest; s ≥ 1 means the circle wraps all the way round.
    const double s = std::sin(theta) / std::cos(widest);
    if (s < 1.0) halfWidth = std::asin(s) / kDegree + grid.size;
  }
  const int firstRow = grid.Row(std::max(south, -90.0));
  const int lastRow = grid.Row(std::min(north, 90.0));
  const int columns = grid.Columns();
  const double west = center.longitude - halfWidth;
  // Both floors are taken before any wrapping, so a box that crosses ±180 still counts the right
  // number of columns.
  const int span = static_cast<int>(std::floor((center.longitude + halfWidth + 180.0) / grid.size)) -
                   static_cast<int>(std::floor((west + 180.0) / grid.size)) + 1;
  const bool fullRows = halfWidth >= 180.0 || span >= columns;
  const std::size_t count =
      static_cast<std::size_t>(lastRow - firstRow + 1) * static_cast<std::size_t>(fullRows ? columns : span);
  if (count > maxCells) {
    cover.world = true;
    return cover;
  }
  const int firstColumn = grid.Column(west);
  for (int row = firstRow; row <= lastRow; ++row) {
    if (fullRows) {
      cover.fullRows.push_back(row);
      continue;
    }
    // The modulo wraps a span that crosses 180 back to column 0.
    for (int k = 0; k < span; ++k) cover.cells.emplace_back(row, (firstColumn + k) % columns);
  }
  return cover;
}

}  // namespace kel::cluster
