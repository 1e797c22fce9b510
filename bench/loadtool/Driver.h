#pragma once

#include <sys/types.h>

#include <cstdint>

#include "Options.h"

namespace kel::load {

/// Where the server is and what the tool may learn about it.
struct ServerLink {
  std::uint16_t port = 0;
  pid_t pid = 0;                  // 0: unknown, so no CPU figures
  int outputFd = -1;              // a started server's stdout: drained, and its end means the server ended
  std::uint64_t maxStations = 0;  // connections the descriptor limits allow
};

/// Runs the chosen mode to the end and prints its summary; returns the exit status.
int RunLoad(const Options& options, const ServerLink& server);

}  // namespace kel::load
