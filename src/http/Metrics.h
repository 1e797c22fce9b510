#pragma once

#include <cstdint>
#include <string>

#include "protocol/ServerState.h"

namespace kel {

/// What the HTTP side itself counts.
struct HttpStats {
  std::uint64_t connectionsOpen = 0;
  std::uint64_t requests = 0;
  std::uint64_t refusedConnections = 0;  // over the connection limit
  std::uint64_t rateLimited = 0;
  std::uint64_t liveReaders = 0;
  std::uint64_t liveReadersDropped = 0;  // closed for reading too slowly
  std::uint64_t feedBuilds = 0;
  double lastFeedBuildSeconds = 0;     // the loop's CPU time on it, all slices together
  double longestFeedSliceSeconds = 0;  // the CPU time of its longest slice
  double loopLagSeconds = 0;  // how late the last once-a-second timer ran
};

/// The metrics page in the Prometheus text format (version 0.0.4): this node's own figures, each
/// labelled with the node's name in a cluster.
std::string MetricsText(const ServerState& state, const HttpStats& http);

}  // namespace kel
