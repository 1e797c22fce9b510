#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/Handle.h"

namespace kel {

struct ServerState;

/// How much of the log one connection's failing packets may take: a bounded quote of each, and a
/// bounded number per interval, so a stranger cannot grow the disk at line rate.
struct PacketErrorLimits {
  /// Bytes of the packet a packet-error line quotes.
  std::size_t quoteBytes = 1024;
  /// Packet-error lines one connection may log per interval; the rest are counted.
  int linesPerInterval = 20;
  std::chrono::seconds interval{10};
};

/// One connection's packet errors in the current interval.
struct PacketErrorWindow {
  std::chrono::steady_clock::time_point start;
  std::string address;
  int logged = 0;
  long long heldBack = 0;
};

/// Packet-error windows by handle; an entry lives from a connection's first failing packet until
/// its interval has ended and been reported, or the connection is gone.
using PacketErrorWindows = std::unordered_map<Handle, PacketErrorWindow>;

/// Logs the failed packet in `s.tranches` (passwords masked, the quote cut), unless this
/// connection has used its lines for the interval; then it is only counted.
void LogPacketError(ServerState& s, Handle handle, const std::string& address, std::size_t lineLength);

/// Logs how many packet errors each connection whose interval has ended held back, and forgets it.
void ReportHeldBackPacketErrors(ServerState& s);

/// The connection is gone: logs what it held back in its last interval and forgets it.
void ForgetPacketErrors(ServerState& s, Handle handle);

}  // namespace kel
