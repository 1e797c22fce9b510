#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "flightplan/FlightPlanStore.h"

namespace kel::cluster {

/// The key of a callsign in the cluster's flight plan bucket: its bytes with letter case folded
/// as the store folds it, in hex, so that one entry stands for every spelling.
std::string PlanKey(std::string_view callsign);

/// One entry of the cluster's store, as the bucket holds it.
struct SharedPlan {
  std::uint64_t order = 0;     // where it stands in the store: the revision that first added it
  std::uint64_t revision = 0;  // the bucket's revision of this value
  std::string callsign;        // the store's spelling: the first filer's
  std::string filer;           // the pilot who filed this plan, as it logged in
  std::string plan;
  std::string origin;          // the node of the filing
};

/// A value written with order 0 adds the entry: it stands where its own revision puts it.
std::string EncodePlan(const SharedPlan& entry);
bool DecodePlan(std::string_view value, std::uint64_t revision, SharedPlan& entry);

/// This node's copy of the cluster's store, fed by the bucket's watch and by the acknowledgements
/// of its own writes, plus the filings the bucket does not hold yet (made while the broker was
/// unreachable). The node's FlightPlanStore is rebuilt from it: the bucket's entries in store
/// order, then the pending filings applied as one server would file them.
class PlanCopy {
 public:
  /// A value or a delete of the bucket; false when it is older than what the copy holds.
  bool Apply(const std::string& key, const SharedPlan* entry, std::uint64_t revision);
  const SharedPlan* Find(const std::string& key) const;
  /// Whether the bucket ever had the key (a delete counts).
  bool Known(const std::string& key) const { return revisions_.count(key) != 0; }
  /// The revision of the key's last value or delete; 0 when never seen.
  std::uint64_t Revision(const std::string& key) const;

  /// A filing the bucket does not hold yet; returns its number (never 0).
  std::uint64_t AddPending(const std::string& callsign, const std::string& plan, const std::string& filer);
  struct Pending {
    std::uint64_t id = 0;
    std::string callsign, plan, filer;
    bool inFlight = false;  // its write waits for the broker's answer
  };
  std::vector<Pending>& PendingFilings() { return pending_; }
  /// The bucket holds it now (or it was purged).
  void RemovePending(std::uint64_t id);

  /// The entries a purge of `today` drops, with their revisions; they leave the copy.
  std::vector<std::pair<std::string, std::uint64_t>> Purge(DateTimeValue today, const DateTimeFormat& format);

  /// The store as this node answers from it.
  void Rebuild(FlightPlanStore& store) const;

 private:
  std::map<std::string, SharedPlan> entries_;
  std::map<std::string, std::uint64_t> revisions_;  // of the last value or delete of each key
  std::vector<Pending> pending_;
  std::uint64_t lastPending_ = 0;
};

}  // namespace kel::cluster
