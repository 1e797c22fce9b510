/*
 * Turns callsigns into bucket keys, writes and reads plan values, and keeps PlanCopy's three
 * parts: the entries by key, the last revision seen per key (deletes included) and the filings
 * still waiting to be published. Apply admits only a revision newer than the key's last one, so
 * replays and stale values are dropped. Purge removes outdated entries and waiting filings.
 * Rebuild then rewrites the node's whole FlightPlanStore: the entries in order, then the waiting
 * filings.
 */
#include "cluster/SharedPlans.h"

#include <algorithm>

#include "cluster/Codec.h"
#include "core/TextCase.h"

namespace kel::cluster {

// Each byte becomes two lowercase hex digits, high nibble first, so a key is "x" followed by twice
// the callsign's length in characters; an empty callsign gives just "x".
std::string PlanKey(std::string_view callsign) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key = "x";
  for (const char c : callsign) {
    const auto byte = static_cast<unsigned char>(FoldCase(c));
    key += kHex[byte >> 4];
    key += kHex[byte & 15];
  }
  return key;
}

std::string EncodePlan(const SharedPlan& entry) {
  Writer w;
  w.Number(entry.order).Text(entry.callsign).Text(entry.filer).Text(entry.plan).Text(entry.origin);
  return w.Result();
}

bool DecodePlan(std::string_view value, std::uint64_t revision, SharedPlan& entry) {
  Reader r(value);
  if (!r.Number(entry.order) || !r.Text(entry.callsign) || !r.Text(entry.filer) || !r.Text(entry.plan) ||
      !r.Text(entry.origin) || !r.AtEnd()) {
    return false;
  }
  // A value written with order 0 at revision 17 decodes with order 17; writers then carry that 17
  // forward, so rewrites keep the entry's place.
  if (entry.order == 0) entry.order = revision;
  entry.revision = revision;
  return true;
}

bool PlanCopy::Apply(const std::string& key, const SharedPlan* entry, std::uint64_t revision) {
  // For an unseen key, operator[] starts its revision at 0, so any real revision applies. A delete
  // records its revision too, so an older value arriving afterwards is refused.
  std::uint64_t& last = revisions_[key];
  if (revision <= last) return false;
  last = revision;
  if (entry) {
    entries_[key] = *entry;
  } else {
    entries_.erase(key);
  }
  return true;
}

const SharedPlan* PlanCopy::Find(const std::string& key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

std::uint64_t PlanCopy::Revision(const std::string& key) const {
  const auto it = revisions_.find(key);
  return it == revisions_.end() ? 0 : it->second;
}

std::uint64_t PlanCopy::AddPending(const std::string& callsign, const std::string& plan, const std::string& filer) {
  pending_.push_back({++lastPending_, callsign, plan, filer, false});
  return lastPending_;
}

void PlanCopy::RemovePending(std::uint64_t id) {
  std::erase_if(pending_, [id](const Pending& p) { return p.id == id; });
}

// Entries leave entries_ but keep their revisions_, so Known stays true for them; outdated pending
// filings are dropped without being reported.
std::vector<std::pair<std::string, std::uint64_t>> PlanCopy::Purge(DateTimeValue today, const DateTimeFormat& format) {
  std::vector<std::pair<std::string, std::uint64_t>> dropped;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (Outdated(FlightPlanDate(it->second.plan), today, format)) {
      dropped.emplace_back(it->first, it->second.revision);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(pending_, [&](const Pending& p) { return Outdated(FlightPlanDate(p.plan), today, format); });
  return dropped;
}

void PlanCopy::Rebuild(FlightPlanStore& store) const {
  std::vector<const SharedPlan*> ordered;
  ordered.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) ordered.push_back(&entry);
  std::sort(ordered.begin(), ordered.end(), [](const SharedPlan* a, const SharedPlan* b) { return a->order < b->order; });
  // The store is reset whole; bucket entries go in with Append by order, and waiting filings go
  // through File as new filings would.
  store = FlightPlanStore{};
  for (const SharedPlan* entry : ordered) store.Append(entry->callsign, entry->plan);
  for (const Pending& p : pending_) store.File(p.callsign, p.plan);
}

}  // namespace kel::cluster
