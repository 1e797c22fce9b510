#include "http/StatusFeed.h"

#include <time.h>

#include <algorithm>

#include <boost/asio/post.hpp>

namespace kel {
using Steady = std::chrono::steady_clock;

namespace {

// The loop thread's own CPU time: what a slice cost, without the time the machine gave to others.
double ThreadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

StatusFeed::StatusFeed(boost::asio::any_io_executor executor, const ServerState& state, std::string version,
                       std::size_t sliceStations)
    : executor_(std::move(executor)), state_(state), version_(std::move(version)), sliceStations_(sliceStations) {}

void StatusFeed::Get(Reader reader) {
  if (stopped_) return;
  if (snapshot_ && Steady::now() - builtAt_ < kMaxAge) return reader(snapshot_);
  waiting_.push_back(std::move(reader));
  if (!building_) Begin();
}

void StatusFeed::Stop() {
  stopped_ = true;
  building_.reset();
  // The readers may own sessions whose destructors reach back here: let them go after the list.
  std::vector<Reader> dropped = std::move(waiting_);
  waiting_.clear();
}

// The next document will be about the size of the last one; reserving it up front saves a
// slice from copying megabytes as the string grows.
void StatusFeed::Begin() {
  const std::size_t expected = snapshot_ ? snapshot_->size() + snapshot_->size() / 8 : 0;
  building_.emplace(state_, expected);
  buildingSince_ = Steady::now();
  buildingSeconds_ = 0;
  buildingLongest_ = 0;
  boost::asio::post(executor_, [self = shared_from_this()] { self->Slice(); });
}

// Each slice goes to the back of the loop's queue, behind whatever became ready meanwhile.
void StatusFeed::Slice() {
  if (stopped_ || !building_) return;
  const double start = ThreadCpuSeconds();
  const bool done = building_->Step(sliceStations_);
  std::string document;
  if (done) document = building_->Finish({version_, std::chrono::system_clock::now()});
  const double took = ThreadCpuSeconds() - start;
  buildingSeconds_ += took;
  buildingLongest_ = std::max(buildingLongest_, took);
  if (!done) {
    boost::asio::post(executor_, [self = shared_from_this()] { self->Slice(); });
    return;
  }
  Publish(std::move(document));
}

void StatusFeed::Publish(std::string document) {
  building_.reset();
  snapshot_ = std::make_shared<const std::string>(std::move(document));
  builtAt_ = buildingSince_;
  ++builds_;
  lastBuildSeconds_ = buildingSeconds_;
  longestSliceSeconds_ = buildingLongest_;
  // A reader may ask again from inside its call; it then gets this snapshot at once.
  std::vector<Reader> readers = std::move(waiting_);
  waiting_.clear();
  for (Reader& reader : readers) reader(snapshot_);
}

}  // namespace kel
