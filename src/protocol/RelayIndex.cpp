#include "protocol/RelayIndex.h"

#include <algorithm>
#include <cmath>

#include "protocol/Positions.h"

namespace kel {
namespace {

constexpr int kBands = 180;
constexpr int kColumns = 360;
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

std::size_t RelayIndex::Grid::Probe(int cell) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = (static_cast<std::size_t>(cell) * 0x9E3779B97F4A7C15ULL >> 20) & mask;
  while (slots_[at].cell != cell && slots_[at].cell != -1) at = (at + 1) & mask;
  return at;
}

std::vector<std::size_t>& RelayIndex::Grid::operator[](int cell) {
  if (2 * (used_ + 1) > slots_.size()) {
    // Half full at most, so probes stay short; cells are never removed.
    std::vector<Slot> old = std::move(slots_);
    slots_ = std::vector<Slot>(std::max<std::size_t>(64, 2 * old.size()));
    for (Slot& slot : old) {
      if (slot.cell != -1) slots_[Probe(slot.cell)] = std::move(slot);
    }
  }
  Slot& slot = slots_[Probe(cell)];
  if (slot.cell == -1) {
    slot.cell = cell;
    ++used_;
  }
  return slot.list;
}

const std::vector<std::size_t>* RelayIndex::Grid::Find(int cell) const {
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[Probe(cell)];
  return slot.cell == cell ? &slot.list : nullptr;
}

RelayIndex::Point RelayIndex::MakePoint(float latitude, float longitude) {
  Point p;
  p.latitude = latitude;
  p.longitude = longitude;
  p.exotic = !(std::fabs(latitude) <= kOrdinaryDegrees && std::fabs(longitude) <= kOrdinaryDegrees);
  if (p.exotic) return p;
  // The same radians as the exact distance; double trigonometry on them is within 1e-15 of it,
  // far inside the margin of the fast test.
  const auto a = static_cast<double>(Radians(latitude));
  const auto l = static_cast<double>(Radians(longitude));
  const double cosA = std::cos(a);
  p.x = cosA * std::cos(l);
  p.y = cosA * std::sin(l);
  p.z = std::sin(a);
  double phi = latitude;
  double lambda = longitude;
  if (std::fabs(latitude) > 90.0f || std::fabs(longitude) > 180.0f) {
    // Angles beyond a turn: read the position back from the vector.
    phi = std::atan2(p.z, std::hypot(p.x, p.y)) / kDegree;
    lambda = std::atan2(p.y, p.x) / kDegree;
  }
  p.cell = CellOf(std::clamp(static_cast<int>(std::floor(phi + 90.0)), 0, kBands - 1), Column(lambda));
  return p;
}

RelayIndex::Limit RelayIndex::MakeLimit(std::int32_t range) {
  Limit limit;
  limit.threshold = 2LL * range;
  // Distances are whole miles from 0 to 10817.
  if (limit.threshold <= 0) return limit;
  if (limit.threshold > 10817) {
    limit.kind = ReachKind::All;
    return limit;
  }
  limit.kind = ReachKind::Some;
  // A distance rounds below the threshold exactly when the arc is below threshold - 0.5 miles.
  limit.cosLimit = std::cos((static_cast<double>(limit.threshold) - 0.5) / kRadiusNm);
  return limit;
}

RelayIndex::Reach RelayIndex::MakeReach(const Point& center) {
  Reach r;
  const Limit& limit = center.limit;
  if (limit.kind == ReachKind::None) return r;
  const double degrees = (static_cast<double>(limit.threshold) - 0.5) / kRadiusNm / kDegree + 1e-6;
  if (limit.kind == ReachKind::All || center.exotic || degrees > kWideDegrees) {
    r.wide = true;
    return r;
  }
  const double phi = std::atan2(center.z, std::hypot(center.x, center.y)) / kDegree;
  const double lambda = std::atan2(center.y, center.x) / kDegree;  // controllers report rarely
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

// Inline, as it runs for every candidate of every report: the dot product decides all but the
// pairs at a reach's very edge, which take the exact distance out of line.
inline bool RelayIndex::Within(const Point& a, const Point& b, const Limit& limit) {
  if (limit.kind == ReachKind::Some && !a.exotic && !b.exotic) {
    const double c = a.x * b.x + a.y * b.y + a.z * b.z;
    if (c > limit.cosLimit + kMargin) return true;
    if (c < limit.cosLimit - kMargin) return false;
  }
  return WithinExactly(a, b, limit);
}

bool RelayIndex::WithinExactly(const Point& a, const Point& b, const Limit& limit) {
  if (limit.kind == ReachKind::None) return false;
  if (limit.kind == ReachKind::All) return true;
  return DistanceNm(a.latitude, a.longitude, b.latitude, b.longitude) < limit.threshold;
}

void RelayIndex::Place(Grid& grid, std::vector<std::size_t>& exotic, std::vector<Point>& points, std::size_t i,
                       const Point& point) {
  if (i < points.size()) {
    Point& old = points[i];
    // Most reports move a station within its cell: then only the point changes.
    if (old.cell == point.cell) {
      const std::uint32_t slot = old.slot;
      old = point;
      old.slot = slot;
      return;
    }
    std::vector<std::size_t>& list = old.cell >= 0 ? grid[old.cell] : exotic;
    // The last entry moves into the freed slot; its record of where it is must follow.
    const std::size_t moved = list.back();
    list[old.slot] = moved;
    points[moved].slot = old.slot;
    list.pop_back();
  } else {
    points.resize(i + 1);
  }
  std::vector<std::size_t>& list = point.cell >= 0 ? grid[point.cell] : exotic;
  points[i] = point;
  points[i].slot = static_cast<std::uint32_t>(list.size());
  list.push_back(i);
}

void RelayIndex::SetPilot(std::size_t i, float latitude, float longitude) {
  Place(pilotCells_, exoticPilots_, pilots_, i, MakePoint(latitude, longitude));
}

void RelayIndex::SetAtc(std::size_t i, float latitude, float longitude, std::int32_t range) {
  Point point = MakePoint(latitude, longitude);
  point.limit = MakeLimit(range);
  if (i < reaches_.size()) Uncover(i);
  Place(atcCells_, exoticAtcs_, atcs_, i, point);
  if (i >= reaches_.size()) reaches_.resize(i + 1);
  reaches_[i] = MakeReach(point);
  Cover(i);
}

void RelayIndex::Cover(std::size_t atc) {
  const Reach& reach = reaches_[atc];
  if (reach.wide) return SortedInsert(wideAtcs_, atc);
  for (int cell : reach.cells) SortedInsert(coverage_[cell], atc);
}

void RelayIndex::Uncover(std::size_t atc) {
  const Reach& reach = reaches_[atc];
  if (reach.wide) return SortedErase(wideAtcs_, atc);
  for (int cell : reach.cells) SortedErase(coverage_[cell], atc);
}

void RelayIndex::ControllersReaching(std::size_t pilot, std::vector<std::size_t>& out) const {
  Reaching(pilots_[pilot], out);
}

void RelayIndex::ControllersReaching(float latitude, float longitude, std::vector<std::size_t>& out) const {
  Reaching(MakePoint(latitude, longitude), out);
}

void RelayIndex::Reaching(const Point& p, std::vector<std::size_t>& out) const {
  out.clear();
  const auto consider = [&](std::size_t atc) {
    if (Within(atcs_[atc], p, atcs_[atc].limit)) out.push_back(atc);
  };
  if (p.exotic) {
    for (std::size_t atc = 0; atc < atcs_.size(); ++atc) consider(atc);
    return;
  }
  if (const auto* list = coverage_.Find(p.cell)) {
    for (std::size_t atc : *list) consider(atc);
  }
  const auto fromCell = static_cast<std::ptrdiff_t>(out.size());
  for (std::size_t atc : wideAtcs_) consider(atc);
  // The cell's list and the wide list are each in order and never share a controller, so one
  // merge (nothing at all without wide reaches) gives table order.
  std::inplace_merge(out.begin(), out.begin() + fromCell, out.end());
}

void RelayIndex::Around(const Point& center, const Reach& reach, const Grid& grid, const std::vector<std::size_t>& exotic,
                        const std::vector<Point>& points, std::size_t except, std::vector<std::size_t>& out) const {
  out.clear();
  if (center.limit.kind == ReachKind::None) return;
  const auto consider = [&](std::size_t i) {
    if (i != except && Within(points[i], center, center.limit)) out.push_back(i);
  };
  if (reach.wide) {
    for (std::size_t i = 0; i < points.size(); ++i) consider(i);
    return;
  }
  for (int cell : reach.cells) {
    if (const auto* list = grid.Find(cell)) {
      for (std::size_t i : *list) consider(i);
    }
  }
  for (std::size_t i : exotic) consider(i);
  std::sort(out.begin(), out.end());
}

void RelayIndex::PilotsWithin(std::size_t atc, std::vector<std::size_t>& out) const {
  Around(atcs_[atc], reaches_[atc], pilotCells_, exoticPilots_, pilots_, static_cast<std::size_t>(-1), out);
}

void RelayIndex::ControllersWithin(std::size_t atc, std::vector<std::size_t>& out) const {
  Around(atcs_[atc], reaches_[atc], atcCells_, exoticAtcs_, atcs_, atc, out);
}

namespace {
constexpr std::size_t kNobody = static_cast<std::size_t>(-1);
}  // namespace

void RelayIndex::PilotsWithin(float latitude, float longitude, std::int32_t range, std::vector<std::size_t>& out) const {
  Point center = MakePoint(latitude, longitude);
  center.limit = MakeLimit(range);
  Around(center, MakeReach(center), pilotCells_, exoticPilots_, pilots_, kNobody, out);
}

void RelayIndex::ControllersWithin(float latitude, float longitude, std::int32_t range,
                                   std::vector<std::size_t>& out) const {
  Point center = MakePoint(latitude, longitude);
  center.limit = MakeLimit(range);
  Around(center, MakeReach(center), atcCells_, exoticAtcs_, atcs_, kNobody, out);
}

}  // namespace kel
