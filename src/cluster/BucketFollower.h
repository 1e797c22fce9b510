#pragma once

#include <string>

#include "cluster/InboundQueue.h"

namespace kel::cluster {

/// A node's copy of one shared bucket, complete once the bucket's watch has caught up, and put to
/// use once the node is ready for it too (its own file loaded, its start-up state set): the
/// moment both hold, whichever comes first, Complete runs once.
class BucketFollower {
 public:
  const std::string& Bucket() const { return bucket_; }
  bool CaughtUp() const { return caughtUp_; }
  /// The watch starts; `empty`: the bucket holds nothing, so the copy is complete at once.
  void WatchStarted(bool empty) {
    if (caughtUp_ || !empty) return;
    caughtUp_ = true;
    if (ready_) Complete();
  }
  /// The node is ready for the bucket's content.
  void Ready() {
    ready_ = true;
    if (caughtUp_) Complete();
  }

 protected:
  explicit BucketFollower(std::string bucket) : bucket_(std::move(bucket)) {}
  ~BucketFollower() = default;

  /// Whether an entry of the watch is one of its first catch-up: the copy is then completed by
  /// the last of them, and the entry itself changes nothing more.
  bool CatchingUp(const Event& entry) {
    if (caughtUp_) return false;
    if (entry.pending == 0) WatchStarted(true);
    return true;
  }
  bool IsReady() const { return ready_; }
  /// Runs once the copy is complete and the node ready.
  virtual void Complete() = 0;

 private:
  std::string bucket_;
  bool caughtUp_ = false;
  bool ready_ = false;
};

}  // namespace kel::cluster
