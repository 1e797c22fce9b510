#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "Options.h"

namespace kel::load {

/// One server the stations connect to: a single server, or one node of a cluster.
struct NodeLink {
  std::uint16_t port = 0;
  pid_t pid = 0;  // 0: unknown, so no CPU figures
};

/// Where the servers are and what the tool may learn about them.
struct ServerLink {
  std::vector<NodeLink> nodes;    // station i of each kind connects to nodes[i % size]
  pid_t brokerPid = 0;            // 0: no broker figures
  int outputFd = -1;              // a started server's stdout: drained, and its end means the server ended
  std::uint64_t maxStations = 0;  // connections the descriptor limits allow

  /// Whether every node's process is known, so that server figures cover the whole cluster.
  bool AllPidsKnown() const;
  /// The servers' resident memory in KiB, summed over the nodes; -1 unless every one is known.
  long RssKiB() const;
};

/// Runs the chosen mode to the end and prints its summary; returns the exit status.
int RunLoad(const Options& options, const ServerLink& server);

}  // namespace kel::load
