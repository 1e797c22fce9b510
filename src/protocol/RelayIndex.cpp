#include "protocol/RelayIndex.h"

#include <algorithm>
#include <cmath>

#include "protocol/Positions.h"

namespace kel {
namespace {

constexpr int kBands = 180;
constexpr int kColumns = 360;
constexpr long double kPi = 3.141592653589793238462643383279502884L;
constexpr double kRadiusNm = 3443.0;
// Beyond this many degrees the double-precision shortcut is not trusted to agree with the
// extended-precision distance, so such stations always take the exact path.
constexpr float kOrdinaryDegrees = 1000.0f;
// The fast test only decides when it is this far from the boundary; within it, the exact
// distance decides. The shortcut's own error is below 1e-14.
constexpr double kMargin = 1e-11;
// Reaches wider than this are checked for every report instead of being put in grid cells.
constexpr double kWideDegrees = 20.0;
constexpr double kDegree = 3.14159265358979323846 / 180.0;

int CellOf(int band, int column) { return band * kColumns + column; }

int Column(double longitudeDegrees) {
  int column = static_cast<int>(std::floor(longitudeDegrees + 180.0)) % kColumns;
  return column < 0 ? column + kColumns : column;
}

void SortedInsert(std::vector<std::size_t>& list, std::size_t value) {
  list.insert(std::upper_bound(list.begin(), list.end(), value), value);
}

void SortedErase(std::vector<std::size_t>& list, std::size_t value) {
  const auto at = std::lower_bound(list.begin(), list.end(), value);
  if (at != list.end() && *at == value) list.erase(at);
}

}  // namespace

RelayIndex::Point RelayIndex::MakePoint(float latitude, float longitude) {
  Point p;
  p.latitude = latitude;
  p.longitude = longitude;
  p.exotic = !(std::fabs(latitude) <= kOrdinaryDegrees && std::fabs(longitude) <= kOrdinaryDegrees);
  if (p.exotic) return p;
  // The same radians as the exact distance: multiplied by pi first, in extended precision.
  const long double a = (kPi * latitude) / 180.0L;
  const long double l = (kPi * longitude) / 180.0L;
  p.x = static_cast<double>(cosl(a) * cosl(l));
  p.y = static_cast<double>(cosl(a) * sinl(l));
  p.z = static_cast<double>(sinl(a));
  const double phi = std::atan2(p.z, std::hypot(p.x, p.y)) / kDegree;
  const double lambda = std::atan2(p.y, p.x) / kDegree;
  p.cell = CellOf(std::clamp(static_cast<int>(std::floor(phi + 90.0)), 0, kBands - 1), Column(lambda));
  return p;
}

RelayIndex::Reach RelayIndex::MakeReach(const Point& center, std::int32_t range) {
  Reach r;
  r.threshold = 2LL * range;
  // Distances are whole miles from 0 to 10817.
  if (r.threshold <= 0) return r;
  if (r.threshold > 10817) {
    r.kind = ReachKind::All;
    r.wide = true;
    return r;
  }
  r.kind = ReachKind::Some;
  // A distance rounds below the threshold exactly when the arc is below threshold - 0.5 miles.
  const double angle = (static_cast<double>(r.threshold) - 0.5) / kRadiusNm;
  r.cosLimit = std::cos(angle);
  const double degrees = angle / kDegree + 1e-6;
  if (center.exotic || degrees > kWideDegrees) {
    r.wide = true;
    return r;
  }
  const double phi = std::atan2(center.z, std::hypot(center.x, center.y)) / kDegree;
  const double lambda = std::atan2(center.y, center.x) / kDegree;
  // One extra cell on every side absorbs rounding at cell borders.
  const int firstBand = std::max(0, static_cast<int>(std::floor(phi - degrees + 90.0)) - 1);
  const int lastBand = std::min(kBands - 1, static_cast<int>(std::floor(phi + degrees + 90.0)) + 1);
  const double sinReach = std::sin(degrees * kDegree);
  const double cosPhi = std::cos(phi * kDegree);
  // The widest longitude span of a cap that holds no pole; a cap round a pole spans them all.
  const double halfSpan = sinReach < cosPhi - 1e-9 ? std::asin(sinReach / cosPhi) / kDegree : 180.0;
  int firstColumn = 0;
  int columns = kColumns;
  if (halfSpan + 1.0 < 180.0) {
    firstColumn = static_cast<int>(std::floor(lambda - halfSpan + 180.0)) - 1;
    columns = std::min(kColumns, static_cast<int>(std::floor(lambda + halfSpan + 180.0)) + 1 - firstColumn + 1);
  }
  for (int band = firstBand; band <= lastBand; ++band) {
    for (int k = 0; k < columns; ++k) {
      int column = (firstColumn + k) % kColumns;
      if (column < 0) column += kColumns;
      r.cells.push_back(CellOf(band, column));
    }
  }
  return r;
}

bool RelayIndex::Within(const Point& a, const Point& b, const Reach& reach) {
  if (reach.kind == ReachKind::None) return false;
  if (reach.kind == ReachKind::All) return true;
  if (!a.exotic && !b.exotic) {
    const double c = a.x * b.x + a.y * b.y + a.z * b.z;
    if (c > reach.cosLimit + kMargin) return true;
    if (c < reach.cosLimit - kMargin) return false;
  }
  return DistanceNm(a.latitude, a.longitude, b.latitude, b.longitude) < reach.threshold;
}

void RelayIndex::Place(Grid& grid, std::vector<std::size_t>& exotic, std::vector<Point>& points, std::size_t i,
                       const Point& point) {
  if (i < points.size()) {
    const Point& old = points[i];
    std::vector<std::size_t>& list = old.cell >= 0 ? grid[old.cell] : exotic;
    // The last entry moves into the freed slot; its record of where it is must follow.
    const std::size_t moved = list.back();
    list[old.slot] = moved;
    points[moved].slot = old.slot;
    list.pop_back();
    if (list.empty() && old.cell >= 0) grid.erase(old.cell);
  } else {
    points.resize(i + 1);
  }
  std::vector<std::size_t>& list = point.cell >= 0 ? grid[point.cell] : exotic;
  points[i] = point;
  points[i].slot = list.size();
  list.push_back(i);
}

void RelayIndex::SetPilot(std::size_t i, float latitude, float longitude) {
  Place(pilotCells_, exoticPilots_, pilots_, i, MakePoint(latitude, longitude));
}

void RelayIndex::SetAtc(std::size_t i, float latitude, float longitude, std::int32_t range) {
  const Point point = MakePoint(latitude, longitude);
  if (i < reaches_.size()) Uncover(i, reaches_[i]);
  Place(atcCells_, exoticAtcs_, atcs_, i, point);
  if (i >= reaches_.size()) reaches_.resize(i + 1);
  reaches_[i] = MakeReach(point, range);
  Cover(i, reaches_[i]);
}

void RelayIndex::Cover(std::size_t atc, const Reach& reach) {
  if (reach.kind == ReachKind::None) return;
  if (reach.wide) return SortedInsert(wideAtcs_, atc);
  for (int cell : reach.cells) SortedInsert(coverage_[cell], atc);
}

void RelayIndex::Uncover(std::size_t atc, const Reach& reach) {
  if (reach.kind == ReachKind::None) return;
  if (reach.wide) return SortedErase(wideAtcs_, atc);
  for (int cell : reach.cells) {
    const auto it = coverage_.find(cell);
    SortedErase(it->second, atc);
    if (it->second.empty()) coverage_.erase(it);
  }
}

void RelayIndex::ControllersReaching(std::size_t pilot, std::vector<std::size_t>& out) const {
  out.clear();
  const Point& p = pilots_[pilot];
  const auto consider = [&](std::size_t atc) {
    if (Within(atcs_[atc], p, reaches_[atc])) out.push_back(atc);
  };
  if (p.exotic) {
    for (std::size_t atc = 0; atc < atcs_.size(); ++atc) consider(atc);
    return;
  }
  if (const auto it = coverage_.find(p.cell); it != coverage_.end()) {
    for (std::size_t atc : it->second) consider(atc);
  }
  for (std::size_t atc : wideAtcs_) consider(atc);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

void RelayIndex::Around(const Reach& reach, const Point& center, const Grid& grid,
                        const std::vector<std::size_t>& exotic, const std::vector<Point>& points, std::size_t except,
                        std::vector<std::size_t>& out) const {
  out.clear();
  if (reach.kind == ReachKind::None) return;
  const auto consider = [&](std::size_t i) {
    if (i != except && Within(points[i], center, reach)) out.push_back(i);
  };
  if (reach.wide) {
    for (std::size_t i = 0; i < points.size(); ++i) consider(i);
    return;
  }
  for (int cell : reach.cells) {
    const auto it = grid.find(cell);
    if (it == grid.end()) continue;
    for (std::size_t i : it->second) consider(i);
  }
  for (std::size_t i : exotic) consider(i);
  std::sort(out.begin(), out.end());
}

void RelayIndex::PilotsWithin(std::size_t atc, std::vector<std::size_t>& out) const {
  Around(reaches_[atc], atcs_[atc], pilotCells_, exoticPilots_, pilots_, static_cast<std::size_t>(-1), out);
}

void RelayIndex::ControllersWithin(std::size_t atc, std::vector<std::size_t>& out) const {
  Around(reaches_[atc], atcs_[atc], atcCells_, exoticAtcs_, atcs_, atc, out);
}

}  // namespace kel
