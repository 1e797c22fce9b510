#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "http/StatusJson.h"
#include "protocol/ServerState.h"

namespace kel {

/// The status document shared by every reader: built at most once a second, on demand, so a
/// thousand readers cost one build. Readers keep the snapshot they got alive as long as they
/// need it; a later build never changes it.
class StatusFeed {
 public:
  using Snapshot = std::shared_ptr<const std::string>;
  static constexpr std::chrono::seconds kMaxAge{1};

  StatusFeed(const ServerState& state, std::string version) : state_(state), version_(std::move(version)) {}

  /// The current snapshot, rebuilt first when it is a second old or more.
  Snapshot Current();
  /// How many times the document has been built.
  std::uint64_t Builds() const { return builds_; }
  /// How long the last build took.
  double LastBuildSeconds() const { return lastBuildSeconds_; }

 private:
  const ServerState& state_;
  std::string version_;
  Snapshot snapshot_;
  std::chrono::steady_clock::time_point builtAt_{};
  std::uint64_t builds_ = 0;
  double lastBuildSeconds_ = 0;
};

}  // namespace kel
