#include "http/StatusFeed.h"

namespace kel {

StatusFeed::Snapshot StatusFeed::Current() {
  const auto now = std::chrono::steady_clock::now();
  if (snapshot_ && now - builtAt_ < kMaxAge) return snapshot_;
  const StatusContext context{version_, std::chrono::system_clock::now(), LocalUtcOffset()};
  snapshot_ = std::make_shared<const std::string>(BuildStatusJson(state_, context));
  builtAt_ = now;
  ++builds_;
  lastBuildSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - now).count();
  return snapshot_;
}

}  // namespace kel
