#include "cluster/PlanSharing.h"

#include <string_view>

#include "protocol/ClusterInbound.h"

namespace kel::cluster {
namespace {

// Keys of the bucket that are not plans: the claim of a day's purge.
bool IsPlanKey(std::string_view key) { return key.starts_with('x'); }

std::string DayKey(DateTimeValue today) { return std::string("d").append(std::to_string(static_cast<long long>(today))); }

}  // namespace

PlanSharing::PlanSharing(ServerState& state, BucketWriter& writer, std::string bucket)
    : BucketFollower(std::move(bucket)), state_(state), writer_(writer) {}

void PlanSharing::Retry() {
  if (CaughtUp() && IsReady()) PublishPending();
}

// The node's file against the bucket: the bucket's entries hold; a plan the bucket has deleted
// (purged) goes; a plan the bucket never had (filed while no broker answered, or before the node
// joined a cluster) is published. Duplicates of one callsign in the file become one entry.
void PlanSharing::Complete() {
  for (std::size_t i = 0; i < state_.flightPlans.size(); ++i) {
    const std::string& callsign = state_.flightPlans.fpCallsigns[i];
    if (!copy_.Known(PlanKey(callsign))) copy_.AddPending(callsign, state_.flightPlans.fpTexts[i], callsign);
  }
  Rebuild();
  SavePlansQuietly(state_);
  PublishPending();
}

void PlanSharing::OnEntry(const Event& event) {
  if (!IsPlanKey(event.subject)) return;
  SharedPlan entry;
  if (!event.deleted && !DecodePlan(event.data, event.revision, entry)) return;
  const bool applied = copy_.Apply(event.subject, event.deleted ? nullptr : &entry, event.revision);
  if (CatchingUp(event) || !applied || !IsReady()) return;
  Rebuild();
  // A node's own filings are told when their write is acknowledged.
  if (event.deleted || entry.origin == writer_.Node()) {
    SavePlansQuietly(state_);
  } else {
    PlanStored(state_, entry.filer, entry.plan, false);
  }
}

void PlanSharing::OnAck(const Event& event) {
  if (event.subject.starts_with('d')) {
    // The day's purge is ours: the bucket drops what this node's purge dropped, unless it was
    // filed again meanwhile.
    if (event.ok) {
      for (const auto& [key, revision] : purgeLater_) writer_.Write(Bucket(), key, {}, revision, true, 0);
    }
    purgeLater_.clear();
    return;
  }
  const auto it = writes_.find(event.id);
  if (it == writes_.end()) return;
  Write write = std::move(it->second);
  writes_.erase(it);
  if (!event.ok) {
    // Not stored: a filing still unanswered follows the local rule now; either waits for the
    // broker to be published again.
    if (write.pending == 0) {
      copy_.AddPending(write.entry.callsign, write.entry.plan, write.entry.filer);
      Rebuild();
      PlanStored(state_, write.entry.filer, write.entry.plan, true);
    } else {
      for (auto& p : copy_.PendingFilings()) {
        if (p.id == write.pending) p.inFlight = false;
      }
    }
    return;
  }
  if (write.entry.order == 0) write.entry.order = event.revision;
  write.entry.revision = event.revision;
  copy_.Apply(write.key, &write.entry, event.revision);
  if (write.pending != 0) copy_.RemovePending(write.pending);
  Rebuild();
  if (write.pending != 0) {
    SavePlansQuietly(state_);
  } else {
    PlanStored(state_, write.entry.filer, write.entry.plan, true);
  }
}

bool PlanSharing::Filed(std::size_t pilot, const std::string& plan) {
  const std::string& filer = state_.avions[pilot].callsign;
  if (!writer_.Online() || !CaughtUp() || !IsReady()) {
    copy_.AddPending(Spelling(filer), plan, filer);
    return false;
  }
  SharedPlan entry;
  entry.callsign = Spelling(filer);
  entry.filer = filer;
  entry.plan = plan;
  entry.origin = writer_.Node();
  Write write{PlanKey(filer), std::move(entry), 0};
  if (const SharedPlan* known = copy_.Find(write.key)) write.entry.order = known->order;
  const std::uint64_t id = ++nextId_;
  if (!writer_.Write(Bucket(), write.key, EncodePlan(write.entry), BucketWriter::kAnyRevision, false, id)) {
    copy_.AddPending(write.entry.callsign, plan, filer);
    return false;
  }
  writes_.emplace(id, std::move(write));
  return true;
}

void PlanSharing::Purged(DateTimeValue today) {
  purgeLater_ = copy_.Purge(today, state_.format);
  Rebuild();
  if (!writer_.Online() || purgeLater_.empty()) return;
  // One node a day: the first to create the day's key.
  writer_.Write(Bucket(), DayKey(today), writer_.Node(), 0, false, 0);
}

void PlanSharing::PublishPending() {
  if (!writer_.Online()) return;
  for (auto& p : copy_.PendingFilings()) {
    if (p.inFlight) continue;
    SharedPlan entry;
    entry.callsign = p.callsign;
    entry.filer = p.filer;
    entry.plan = p.plan;
    entry.origin = writer_.Node();
    Write write{PlanKey(p.callsign), std::move(entry), p.id};
    if (const SharedPlan* known = copy_.Find(write.key)) {
      write.entry.order = known->order;
      write.entry.callsign = known->callsign;
    }
    const std::uint64_t id = ++nextId_;
    if (!writer_.Write(Bucket(), write.key, EncodePlan(write.entry), BucketWriter::kAnyRevision, false, id)) return;
    p.inFlight = true;
    writes_.emplace(id, std::move(write));
  }
}

void PlanSharing::Rebuild() { copy_.Rebuild(state_.flightPlans); }

// The store's spelling of a callsign: the first filer's, wherever it filed.
std::string PlanSharing::Spelling(const std::string& callsign) const {
  if (const SharedPlan* known = copy_.Find(PlanKey(callsign))) return known->callsign;
  if (const auto i = state_.flightPlans.Find(callsign)) return state_.flightPlans.fpCallsigns[*i];
  return callsign;
}

}  // namespace kel::cluster
