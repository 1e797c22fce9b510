#include "cluster/Roster.h"

#include <algorithm>
#include <charconv>

#include "core/LocalTimes.h"

namespace kel::cluster {
namespace {

// A station's fields, each written so that any byte may be in it: a text as its length, ":" and
// its bytes; a number or a coordinate followed by ";".
class FieldWriter {
 public:
  explicit FieldWriter(std::string& out) : out_(out) {}
  void Text(std::string_view text) {
    Number(static_cast<std::int64_t>(text.size()), ':');
    out_.append(text);
  }
  template <typename Value>
  void Number(Value value, char end = ';') {
    char text[32];
    out_.append(text, std::to_chars(text, text + sizeof text, value).ptr);
    out_ += end;
  }

 private:
  std::string& out_;
};

class FieldReader {
 public:
  explicit FieldReader(std::string_view in) : in_(in) {}
  bool Done() const { return in_.empty(); }
  bool Text(std::string& text) {
    std::size_t size = 0;
    if (!Number(size, ':') || in_.size() < size) return false;
    text.assign(in_.substr(0, size));
    in_.remove_prefix(size);
    return true;
  }
  template <typename Value>
  bool Number(Value& value, char end = ';') {
    const auto r = std::from_chars(in_.data(), in_.data() + in_.size(), value);
    if (r.ec != std::errc() || r.ptr == in_.data() + in_.size() || *r.ptr != end) return false;
    in_.remove_prefix(static_cast<std::size_t>(r.ptr + 1 - in_.data()));
    return true;
  }
  bool Kind(StationKind& kind) {
    if (in_.empty() || (in_[0] != 'P' && in_[0] != 'A')) return false;
    kind = in_[0] == 'P' ? StationKind::Pilot : StationKind::Atc;
    in_.remove_prefix(1);
    return true;
  }

 private:
  std::string_view in_;
};

void Write(std::string& out, const RemoteStation& s) {
  out += s.kind == StationKind::Pilot ? 'P' : 'A';
  FieldWriter w(out);
  w.Text(s.callsign);
  w.Number(s.loggedOnMs);
  w.Number(s.lastSeenMs);
  w.Number(s.lastReportMs);
  w.Number(s.latitude);
  w.Number(s.longitude);
  if (s.kind == StationKind::Pilot) {
    for (const std::string* text : {&s.loginInfo1, &s.loginInfo2, &s.loginInfo3, &s.posField10, &s.lastReport,
                                    &s.flightPlan}) {
      w.Text(*text);
    }
  } else {
    w.Number(s.range);
    w.Number(s.posField7);
    for (const std::string* text : {&s.posField1, &s.posField2, &s.posField4}) w.Text(*text);
  }
}

bool Read(FieldReader& r, RemoteStation& s) {
  if (!r.Kind(s.kind) || !r.Text(s.callsign) || !r.Number(s.loggedOnMs) || !r.Number(s.lastSeenMs) ||
      !r.Number(s.lastReportMs) || !r.Number(s.latitude) || !r.Number(s.longitude)) {
    return false;
  }
  if (s.kind == StationKind::Pilot) {
    for (std::string* text : {&s.loginInfo1, &s.loginInfo2, &s.loginInfo3, &s.posField10, &s.lastReport,
                              &s.flightPlan}) {
      if (!r.Text(*text)) return false;
    }
    return true;
  }
  if (!r.Number(s.range) || !r.Number(s.posField7)) return false;
  for (std::string* text : {&s.posField1, &s.posField2, &s.posField4}) {
    if (!r.Text(*text)) return false;
  }
  return true;
}

// The record's local times in UTC; its last-seen time is that of its login or its last report,
// whichever came later (a report of an earlier session came before the login).
template <typename Record>
void SetTimes(RemoteStation& s, const Record& record, LocalTimes& times) {
  s.loggedOnMs = times.UtcMillis(record.loggedOnAt);
  s.lastReportMs = record.lastReportAt == 0 ? 0 : times.UtcMillis(record.lastReportAt);
  s.lastSeenMs = std::max(s.loggedOnMs, s.lastReportMs);
}

RemoteStation FromPilot(const t_avion& pilot, LocalTimes& times) {
  RemoteStation s;
  s.kind = StationKind::Pilot;
  s.callsign = pilot.callsign;
  SetTimes(s, pilot, times);
  s.latitude = pilot.latitude;
  s.longitude = pilot.longitude;
  s.loginInfo1 = pilot.loginInfo1;
  s.loginInfo2 = pilot.loginInfo2;
  s.loginInfo3 = pilot.loginInfo3;
  s.posField10 = pilot.posField10;
  s.lastReport = pilot.lastReport;
  s.flightPlan = pilot.flightPlan;
  return s;
}

RemoteStation FromAtc(const t_atc& atc, LocalTimes& times) {
  RemoteStation s;
  s.kind = StationKind::Atc;
  s.callsign = atc.callsign;
  SetTimes(s, atc, times);
  s.latitude = atc.latitude;
  s.longitude = atc.longitude;
  s.range = atc.range;
  s.posField7 = atc.posField7;
  s.posField1 = atc.posField1;
  s.posField2 = atc.posField2;
  s.posField4 = atc.posField4;
  return s;
}

// Reads "<run> <number> <index> <count>\n" off a slice.
bool ReadHeader(std::string_view& slice, std::uint64_t (&fields)[4]) {
  const char* at = slice.data();
  const char* end = at + slice.size();
  for (std::size_t i = 0; i < 4; ++i) {
    const auto r = std::from_chars(at, end, fields[i]);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != (i == 3 ? '\n' : ' ')) return false;
    at = r.ptr + 1;
  }
  slice.remove_prefix(static_cast<std::size_t>(at - slice.data()));
  return true;
}

std::string KeyOf(const RemoteStation& station) { return SessionKey(station.kind, station.callsign); }

}  // namespace

// The claim is renewed a few times per lease for as long as the session lasts, so it carries
// neither the flight plan nor the last report, which may be long; the next roster brings them.
std::string ClaimValue(const std::string& node, const ServerState& state, StationKind kind, std::size_t index) {
  LocalTimes times;
  RemoteStation station = kind == StationKind::Pilot ? FromPilot(state.avions[index], times)
                                                     : FromAtc(state.atcs[index], times);
  station.lastReport.clear();
  station.flightPlan.clear();
  std::string value = node;
  value += '\n';
  Write(value, station);
  return value;
}

std::string_view HolderOf(std::string_view value) { return value.substr(0, value.find('\n')); }

std::vector<std::string> EncodeRoster(const ServerState& state, std::uint64_t run, std::uint64_t number,
                                      std::size_t sliceBytes) {
  LocalTimes times;
  std::vector<std::string> bodies(1);
  const auto add = [&](const RemoteStation& station) {
    if (bodies.back().size() >= sliceBytes) bodies.emplace_back();
    Write(bodies.back(), station);
  };
  for (const t_avion& pilot : state.avions) {
    if (pilot.active) add(FromPilot(pilot, times));
  }
  for (const t_atc& atc : state.atcs) {
    if (atc.active) add(FromAtc(atc, times));
  }
  std::vector<std::string> slices;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    std::string& slice = slices.emplace_back();
    slice.append(std::to_string(run)).append(" ").append(std::to_string(number)).append(" ");
    slice.append(std::to_string(i)).append(" ").append(std::to_string(bodies.size())).append("\n");
    slice += bodies[i];
  }
  return slices;
}

void Roster::Receive(const std::string& name, std::string_view slice, const Directory& directory,
                     SteadyClock::time_point now) {
  std::uint64_t header[4] = {};  // run, number, index, count
  if (!ReadHeader(slice, header)) return;
  const auto [at, added] = nodes_.try_emplace(name);
  Node& node = at->second;
  if (added) node.renewed = now;  // a node first heard of has until its roster is overdue
  if (header[2] == 0) {
    node.incoming.clear();
    node.run = header[0];
    node.number = header[1];
    node.nextSlice = 0;
    node.assembling = true;
  }
  // A slice lost or out of turn spoils the whole roster: the stations it held would vanish.
  if (!node.assembling || header[0] != node.run || header[1] != node.number || header[2] != node.nextSlice) {
    node.assembling = false;
    return;
  }
  FieldReader reader(slice);
  while (!reader.Done()) {
    RemoteStation station;
    if (!Read(reader, station)) {
      node.assembling = false;
      return;
    }
    station.node = name;
    std::string key = KeyOf(station);
    node.incoming.push_back({std::move(key), std::make_shared<const RemoteStation>(std::move(station))});
  }
  if (++node.nextSlice == header[3]) Replace(node, name, directory, now);
}

// A station the node claimed after it made this roster is not in it, and its claim may have
// reached us first: it stays listed while the node holds it.
void Roster::Replace(Node& node, const std::string& name, const Directory& directory, SteadyClock::time_point now) {
  std::unordered_map<std::string, std::size_t> indexOf;
  for (std::size_t i = 0; i < node.incoming.size(); ++i) indexOf.emplace(node.incoming[i].key, i);
  for (Item& item : node.items) {
    if (indexOf.count(item.key) == 0 && directory.LiveHolder(item.key, now) == name) {
      indexOf.emplace(item.key, node.incoming.size());
      node.incoming.push_back(std::move(item));
    }
  }
  node.items = std::move(node.incoming);
  node.indexOf = std::move(indexOf);
  node.incoming.clear();
  node.renewed = now;
  node.assembling = false;
}

void Roster::Claimed(const std::string& key, std::string_view value, SteadyClock::time_point now) {
  const std::string_view holder = HolderOf(value);
  if (holder.size() == value.size()) return;  // a claim that carries nothing of its station
  RemoteStation station;
  FieldReader reader(value.substr(holder.size() + 1));
  if (!Read(reader, station) || KeyOf(station) != key) return;
  station.node = std::string(holder);
  const auto [at, added] = nodes_.try_emplace(station.node);
  Node& node = at->second;
  if (added) node.renewed = now;
  const auto [index, fresh] = node.indexOf.try_emplace(key, node.items.size());
  if (fresh) {
    node.items.push_back({key, std::make_shared<const RemoteStation>(std::move(station))});
  } else if (node.items[index->second].station->loggedOnMs != station.loggedOnMs) {
    // The same callsign logged in again: the details of its earlier session are stale.
    node.items[index->second].station = std::make_shared<const RemoteStation>(std::move(station));
  }
}

void Roster::Expire(SteadyClock::time_point now, SteadyClock::duration age) {
  std::erase_if(nodes_, [&](const auto& entry) { return now - entry.second.renewed > age; });
}

RemoteList Roster::Stations(StationKind kind, const Directory& directory, const std::string& self,
                            SteadyClock::time_point now) const {
  RemoteList list;
  for (const auto& [name, node] : nodes_) {
    if (name == self) continue;
    for (const Item& item : node.items) {
      if (item.station->kind == kind && directory.LiveHolder(item.key, now) == name) list.push_back(item.station);
    }
  }
  return list;
}

}  // namespace kel::cluster
