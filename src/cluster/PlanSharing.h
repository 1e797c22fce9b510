#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cluster/BucketFollower.h"
#include "cluster/BucketWriter.h"
#include "cluster/InboundQueue.h"
#include "cluster/SharedPlans.h"
#include "protocol/ServerState.h"

namespace kel::cluster {

/// The cluster's flight plan store: a bucket with one key per callsign (letter case folded), which
/// every node watches into its copy, answering queries from it and writing it to its own file.
/// A filing is acknowledged once the bucket holds it and the file is written. While the broker is
/// unreachable a filing follows the local rule and waits here until it can be published; the
/// later write of a callsign wins.
class PlanSharing final : public BucketFollower {
 public:
  PlanSharing(ServerState& state, BucketWriter& writer, std::string bucket);

  /// The broker is back: what waits is published.
  void Retry();

  void OnEntry(const Event& event);
  void OnAck(const Event& event);

  /// A filing of a pilot here; false when it must follow the local rule now.
  bool Filed(std::size_t pilot, const std::string& plan);
  /// The day's purge ran here; the first node to claim the day purges the bucket too.
  void Purged(DateTimeValue today);

 private:
  struct Write {
    std::string key;
    SharedPlan entry;
    std::uint64_t pending = 0;  // the waiting filing it publishes; 0: a filing acknowledged on the ack
  };

  /// The node's own file is loaded and the copy complete: the two are brought together.
  void Complete() override;
  void Publish(Write write);
  void PublishPending();
  void Rebuild();
  std::string Spelling(const std::string& callsign) const;

  ServerState& state_;
  BucketWriter& writer_;
  PlanCopy copy_;
  std::uint64_t nextId_ = 0;
  std::map<std::uint64_t, Write> writes_;  // in flight, by id
  std::vector<std::pair<std::string, std::uint64_t>> purgeLater_;  // deleted once the day is ours
};

}  // namespace kel::cluster
