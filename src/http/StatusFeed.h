#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "http/StatusJson.h"
#include "protocol/ServerState.h"

namespace kel {

/// The status document shared by every reader: built at most once a second, on demand, so a
/// thousand readers cost one build. The build runs on the loop a slice of stations per turn,
/// so the relay waits at most one slice for it. Readers keep the snapshot they got alive as
/// long as they need it; a later build never changes it.
class StatusFeed : public std::enable_shared_from_this<StatusFeed> {
 public:
  using Snapshot = std::shared_ptr<const std::string>;
  using Reader = std::function<void(const Snapshot&)>;
  static constexpr std::chrono::seconds kMaxAge{1};
  /// Stations written per turn of the loop: well under a millisecond of work.
  static constexpr std::size_t kSliceStations = 256;

  StatusFeed(boost::asio::any_io_executor executor, const ServerState& state, std::string version,
             std::size_t sliceStations = kSliceStations);

  /// Hands `reader` a snapshot begun less than a second ago: inside this call when the last one
  /// is, otherwise when the build under way (started if need be) ends, on a later turn.
  void Get(Reader reader);
  /// Ends any build and drops the waiting readers uncalled; the state is not read after this.
  void Stop();
  /// How many times the document has been built.
  std::uint64_t Builds() const { return builds_; }
  /// The loop's CPU time spent on the last build, all its slices together.
  double LastBuildSeconds() const { return lastBuildSeconds_; }
  /// The CPU time of the longest slice of the last build: how long it held the loop at once.
  double LongestSliceSeconds() const { return longestSliceSeconds_; }

 private:
  void Begin();
  void Slice();
  void Publish(std::string document);

  boost::asio::any_io_executor executor_;
  const ServerState& state_;
  std::string version_;
  std::size_t sliceStations_;
  Snapshot snapshot_;
  std::chrono::steady_clock::time_point builtAt_{};  // when the build of snapshot_ began
  std::optional<StatusBuilder> building_;
  std::chrono::steady_clock::time_point buildingSince_{};
  double buildingSeconds_ = 0;
  double buildingLongest_ = 0;
  std::vector<Reader> waiting_;
  bool stopped_ = false;
  std::uint64_t builds_ = 0;
  double lastBuildSeconds_ = 0;
  double longestSliceSeconds_ = 0;
};

}  // namespace kel
