#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kel {

/// A histogram of durations in seconds with fixed bucket bounds, for the metrics page.
struct DurationHistogram {
  static constexpr std::array<double, 10> kBounds{0.0001, 0.0005, 0.001, 0.005, 0.01, 0.05, 0.1, 0.5, 1, 5};
  std::array<std::uint64_t, kBounds.size()> buckets{};  // counts per bucket, not cumulative
  std::uint64_t count = 0;
  double sum = 0;

  /// Counts one duration.
  void Observe(double seconds) {
    std::size_t i = 0;
    while (i < kBounds.size() && seconds > kBounds[i]) ++i;
    if (i < kBounds.size()) ++buckets[i];
    ++count;
    sum += seconds;
  }
};

/// What the server counts while it runs, for the operators' metrics. The network and the
/// protocol increment plain integers on their paths (one thread, so no atomics); only the HTTP
/// side reads and formats them.
struct ServerCounters {
  // Connections, counted by the network layer.
  std::uint64_t accepted = 0;
  std::uint64_t closedByPeer = 0;     // end of stream from the client
  std::uint64_t closedByError = 0;    // a socket error other than the two limits below
  std::uint64_t closedBacklog = 0;    // outbound backlog over its limit (10055)
  std::uint64_t closedLongLine = 0;   // a line over its limit (10040)
  std::uint64_t closedByServer = 0;   // closed by the protocol, for any reason
  // Of closedByServer, the reasons the protocol knows.
  std::uint64_t closedTimeout = 0;         // a session silent too long
  std::uint64_t closedIdleUnauthenticated = 0;  // a connection that never logged in
  std::uint64_t bytesIn = 0;
  std::uint64_t bytesOut = 0;
  std::uint64_t largestBacklog = 0;  // the largest unsent outbound bytes one connection held
  // The protocol.
  std::uint64_t reportsReceived = 0;
  std::uint64_t linesRelayed = 0;
  std::uint64_t packetErrors = 0;
  DurationHistogram tickSeconds;
};

}  // namespace kel
