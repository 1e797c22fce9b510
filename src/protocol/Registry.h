#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/DateTime.h"
#include "core/Handle.h"

namespace kel {

using SteadyTime = std::chrono::steady_clock::time_point;

/// One pilot callsign ever logged in; kept for the whole run, reused at its next login.
struct t_avion {
  std::string callsign;
  std::string loginInfo2;
  std::string loginInfo1;
  std::string loginInfo3;
  float latitude = 0;
  float longitude = 0;
  std::string posField2;
  std::string flightPlan;
  bool active = false;
  std::string address;
  Handle handle = kNoHandle;
  DateTimeValue connectTime = 0;
  DateTimeValue lastSeen = 0;
  std::string posField10;
  SteadyTime lastSeenSteady{};  // elapsed silence is measured on this, not on the time of day
  // For the operators' status feed: the last report as received, and dates with the day.
  std::string lastReport;
  DateTimeValue loggedOnAt = 0;
  DateTimeValue lastReportAt = 0;  // 0: no report yet
};

/// One controller callsign ever logged in.
struct t_atc {
  std::string callsign;
  float latitude = 0;
  float longitude = 0;
  std::string posField1;
  std::string posField4;
  std::string posField2;
  std::int32_t range = 0;
  std::int32_t posField7 = 0;
  std::string address;
  Handle handle = kNoHandle;
  bool active = false;
  DateTimeValue connectTime = 0;
  DateTimeValue lastSeen = 0;
  bool fpPushPending = false;
  SteadyTime lastSeenSteady{};
  DateTimeValue loggedOnAt = 0;
  DateTimeValue lastReportAt = 0;  // 0: no report yet
};

/// A single place: the administrator, the AI controller or the weather feeder.
struct t_slot {
  Handle handle = kNoHandle;
  std::string address;
  bool connected = false;

  /// Whether `sender` is the connection that holds the slot now.
  bool HeldBy(Handle sender) const { return connected && handle == sender; }
};
using t_admin = t_slot;
using t_controlAI = t_slot;
using t_meteo = t_slot;

/// A growable table of records that never shrinks, with an exact callsign index and an index
/// by handle; the indexes give the same answers as scanning the table in order.
template <typename Record>
class SessionTable {
 public:
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  Record& operator[](std::size_t i) { return records_[i]; }
  const Record& operator[](std::size_t i) const { return records_[i]; }
  auto begin() { return records_.begin(); }
  auto end() { return records_.end(); }
  auto begin() const { return records_.begin(); }
  auto end() const { return records_.end(); }

  /// The record with exactly this callsign (a table holds at most one), active or not.
  std::optional<std::size_t> Find(std::string_view callsign) const;
  /// Appends a new record for a callsign that has none.
  std::size_t Append(const std::string& callsign);
  /// Gives record i a new connection handle, keeping the handle index right.
  void SetHandle(std::size_t i, Handle handle);
  /// The highest index whose handle is `handle`, active or not.
  std::optional<std::size_t> LastWithHandle(Handle handle) const;
  /// Whether an active record holds `handle`.
  bool AnyActiveWithHandle(Handle handle) const;

 private:
  std::size_t Probe(std::string_view callsign, std::uint64_t hash) const;
  void Rehash();

  std::vector<Record> records_;
  // Open addressing, at most half full: each slot holds 32 bits of the callsign's hash and the
  // record's index + 1 (0 is an empty slot). A lookup costs one probe and one record.
  std::vector<std::uint64_t> byCallsign_;
  std::unordered_map<Handle, std::vector<std::size_t>> byHandle_;
};

/// Who is connected as what.
struct Registry {
  /// Whether the connection holds a slot or an active pilot or controller session.
  bool HoldsSession(Handle handle) const;

  SessionTable<t_avion> avions;
  SessionTable<t_atc> atcs;
  t_admin admin;
  t_controlAI controlAI;
  t_meteo meteo;

  /// The handle of the pilot record with this callsign, active or not; 0 when there is none.
  Handle FindPilotHandle(std::string_view callsign) const;
};

template <typename Record>
std::size_t SessionTable<Record>::Probe(std::string_view callsign, std::uint64_t hash) const {
  const std::size_t mask = byCallsign_.size() - 1;
  const std::uint64_t tag = hash >> 32;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint64_t slot = byCallsign_[at];
    if (slot == 0) return at;
    if (slot >> 32 == tag && records_[(slot & 0xFFFFFFFFu) - 1].callsign == callsign) return at;
  }
}

template <typename Record>
std::optional<std::size_t> SessionTable<Record>::Find(std::string_view callsign) const {
  if (byCallsign_.empty()) return std::nullopt;
  const std::uint64_t slot = byCallsign_[Probe(callsign, std::hash<std::string_view>{}(callsign))];
  if (slot == 0) return std::nullopt;
  return static_cast<std::size_t>((slot & 0xFFFFFFFFu) - 1);
}

template <typename Record>
void SessionTable<Record>::Rehash() {
  std::vector<std::uint64_t> old = std::move(byCallsign_);
  byCallsign_.assign(std::max<std::size_t>(16, 2 * old.size()), 0);
  for (std::uint64_t slot : old) {
    if (slot == 0) continue;
    const std::string& callsign = records_[(slot & 0xFFFFFFFFu) - 1].callsign;
    byCallsign_[Probe(callsign, std::hash<std::string_view>{}(callsign))] = slot;
  }
}

template <typename Record>
std::size_t SessionTable<Record>::Append(const std::string& callsign) {
  if (2 * (records_.size() + 1) > byCallsign_.size()) Rehash();
  const std::uint64_t hash = std::hash<std::string_view>{}(callsign);
  const std::size_t at = Probe(callsign, hash);
  records_.emplace_back();
  records_.back().callsign = callsign;
  byCallsign_[at] = (hash >> 32 << 32) | records_.size();
  byHandle_[kNoHandle].push_back(records_.size() - 1);
  return records_.size() - 1;
}

template <typename Record>
void SessionTable<Record>::SetHandle(std::size_t i, Handle handle) {
  Record& record = records_[i];
  if (record.handle == handle) return;
  auto& old = byHandle_[record.handle];
  std::erase(old, i);
  if (old.empty()) byHandle_.erase(record.handle);
  record.handle = handle;
  auto& now = byHandle_[handle];
  now.insert(std::upper_bound(now.begin(), now.end(), i), i);
}

template <typename Record>
std::optional<std::size_t> SessionTable<Record>::LastWithHandle(Handle handle) const {
  const auto it = byHandle_.find(handle);
  if (it == byHandle_.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

template <typename Record>
bool SessionTable<Record>::AnyActiveWithHandle(Handle handle) const {
  const auto it = byHandle_.find(handle);
  if (it == byHandle_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](std::size_t i) { return records_[i].active; });
}

}  // namespace kel
