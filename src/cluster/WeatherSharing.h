#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "cluster/BucketFollower.h"
#include "cluster/BucketWriter.h"
#include "cluster/InboundQueue.h"
#include "cluster/SharedWeather.h"
#include "protocol/ServerState.h"

namespace kel::cluster {

/// The cluster's weather board and zulu clock, kept in one key (see SharedWeather). A change made
/// here applies to this node at once, as on one server, and waits in a queue until a write
/// expecting the last revision seen succeeds; a write that loses the race is made again on top of
/// the newer state. Every node applies every other node's change in the bucket's order, with the
/// lines one server would send, so boards and clocks converge; while the broker is unreachable
/// changes wait and are written when it is back.
class WeatherSharing final : public BucketFollower {
 public:
  WeatherSharing(ServerState& state, BucketWriter& writer, std::string bucket);

  /// The broker is back, or a write's answer may be due: what waits is written.
  void Retry();

  void OnEntry(const Event& event);
  void OnAck(const Event& event);

  /// A change made here, already applied to this node's board and clock.
  void Changed(const WeatherOp& op);

 private:
  static constexpr const char* kKey = "state";

  /// The node has started with a stopped clock and an empty board: it takes the cluster's.
  void Complete() override;
  void Adopt();
  void WriteNext();

  ServerState& state_;
  BucketWriter& writer_;
  SharedWeather shared_;          // as of `revision_`
  std::uint64_t revision_ = 0;    // the key's last revision seen
  std::deque<WeatherChange> waiting_;  // made here, not yet in the bucket, oldest first
  std::uint64_t inFlight_ = 0;    // the number of the write waiting for its answer; 0: none
  std::uint64_t expected_ = 0;    // the revision that write expects
  std::uint64_t nextId_ = 0;      // of changes made here
  std::uint64_t lastWrite_ = 0;   // of writes: a change written twice has two
};

}  // namespace kel::cluster
