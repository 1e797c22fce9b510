#include "cluster/WeatherSharing.h"

#include <chrono>
#include <iostream>

#include "protocol/ClusterInbound.h"

namespace kel::cluster {
namespace {

constexpr double kMsPerDay = 86400000.0;

std::uint64_t NowMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The clock runs on from the time it was set, by the wall clock, on every node alike.
DateTimeValue ZuluNow(const SharedWeather& s) {
  const std::uint64_t now = NowMs();
  const std::uint64_t elapsed = now > s.zuluSetAtMs ? now - s.zuluSetAtMs : 0;
  return static_cast<double>(s.zuluSetMs + elapsed) / kMsPerDay;
}

}  // namespace

WeatherSharing::WeatherSharing(ServerState& state, BucketWriter& writer, std::string bucket)
    : BucketFollower(std::move(bucket)), state_(state), writer_(writer) {}

void WeatherSharing::Complete() {
  Adopt();
  WriteNext();
}

void WeatherSharing::Retry() {
  if (inFlight_ == 0) WriteNext();
}

// This node's board and clock: the cluster's, with the changes made here that wait on top.
void WeatherSharing::Adopt() {
  SharedWeather view = shared_;
  for (WeatherChange change : waiting_) Apply(view, change);
  AdoptWeather(state_, view.board, view.zuluActive, ZuluNow(view));
}

void WeatherSharing::OnEntry(const Event& event) {
  if (event.subject != kKey || event.deleted || event.revision <= revision_) return;
  SharedWeather state;
  WeatherChange change;
  if (!Decode(event.data, state, change)) return;
  revision_ = event.revision;
  shared_ = std::move(state);
  if (CatchingUp(event)) return;
  const bool ours = change.origin == writer_.Node();
  if (ours && !waiting_.empty() && waiting_.front().id == change.id) {
    // Ours, seen before its acknowledgement.
    waiting_.pop_front();
    inFlight_ = 0;
  }
  if (IsReady() && !ours) {
    Adopt();
    ApplyRemoteWeather(state_, change.op, change.listChanged);
  }
  // A write that expected an older revision has lost; it is made again on this one.
  if (inFlight_ != 0 && expected_ < revision_) inFlight_ = 0;
  WriteNext();
}

void WeatherSharing::OnAck(const Event& event) {
  if (event.id == 0 || event.id != inFlight_) return;
  inFlight_ = 0;
  if (event.ok) {
    // Written on top of `expected_`, which is still what `shared_` holds unless the watch was
    // faster, and then the change has left the queue already.
    if (!waiting_.empty() && revision_ == expected_) {
      Apply(shared_, waiting_.front());
      waiting_.pop_front();
      revision_ = event.revision;
    }
    WriteNext();
  }
  // A write that lost the race is made again when the watch brings the newer state; one the
  // broker did not answer, when it is back. One it refused for another reason stays here.
  else if (event.error != 0 && event.error != BucketWriter::kWrongLastRevision) {
    std::cerr << "kelmorant: the cluster's broker refused a weather change (error " << event.error << ")" << std::endl;
    if (!waiting_.empty()) waiting_.pop_front();
    WriteNext();
  } else if (expected_ < revision_) {
    WriteNext();
  }
}

void WeatherSharing::Changed(const WeatherOp& op) {
  WeatherChange change;
  change.origin = writer_.Node();
  change.id = ++nextId_;
  change.op = op;
  change.atMs = NowMs();
  waiting_.push_back(std::move(change));
  WriteNext();
}

void WeatherSharing::WriteNext() {
  while (inFlight_ == 0 && !waiting_.empty() && CaughtUp() && writer_.Online()) {
    SharedWeather next = shared_;
    WeatherChange& change = waiting_.front();
    if (!Apply(next, change)) {
      // Nothing to write: another node made this day's rollover already, and what was changed
      // since stands; this node, which cleared its own board, takes it back.
      waiting_.pop_front();
      if (IsReady()) Adopt();
      continue;
    }
    if (!writer_.Write(Bucket(), kKey, Encode(next, change), revision_, false, lastWrite_ + 1)) {
      if (!writer_.Online()) return;
      // The broker is there but the write cannot even be sent (a board past the largest message
      // the broker takes): it would block every later change, so it stays with this node.
      std::cerr << "kelmorant: a weather change could not be shared with the cluster" << std::endl;
      waiting_.pop_front();
      continue;
    }
    inFlight_ = ++lastWrite_;
    expected_ = revision_;
  }
}

}  // namespace kel::cluster
