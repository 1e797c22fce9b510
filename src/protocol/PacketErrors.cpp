/*
 * Rate-limits packet-error log lines by connection handle: each failing packet opens or reuses a
 * window in s.packetErrors and is logged up to the interval's quota, the rest only counted; the
 * periodic report and the disconnect path log that count and drop the window.
 */
#include "protocol/PacketErrors.h"

#include "protocol/ServerEvents.h"
#include "protocol/ServerState.h"

namespace kel {
namespace {

void LogHeldBack(ServerState& s, Handle handle, const PacketErrorWindow& window) {
  if (window.heldBack == 0) return;
  s.log.Append(s.NowText() + ":" + window.address + " " + std::to_string(window.heldBack) +
               texts::kLogPacketErrorsHeldBack + std::to_string(handle) + ")");
}

// The quote keeps the handle and address in front and cuts the packet itself.
std::string Quote(const ServerState& s, std::size_t lineLength) {
  std::string shown = LineForLog(s.tranches);
  // Handle and address tokens plus one separator each, e.g. tokens of 1 and 7 bytes give a prefix
  // of 10, kept whatever quoteBytes is.
  const std::size_t prefix = s.tranches[0].size() + 1 + s.tranches[1].size() + 1;
  if (shown.size() <= prefix + s.packetErrorLimits.quoteBytes) return shown;
  shown.resize(prefix + s.packetErrorLimits.quoteBytes);
  return shown + texts::kLogQuoteCut + std::to_string(lineLength) + texts::kLogQuoteBytes;
}

}  // namespace

void LogPacketError(ServerState& s, Handle handle, const std::string& address, std::size_t lineLength) {
  const auto now = s.clock.Steady();
  PacketErrorWindow& window = s.packetErrors[handle];
  // A new entry (logged 0) or an ended interval starts a fresh window, first logging what the old
  // one held back.
  if (window.logged == 0 || now - window.start >= s.packetErrorLimits.interval) {
    LogHeldBack(s, handle, window);
    window = PacketErrorWindow{now, address, 0, 0};
  }
  if (window.logged >= s.packetErrorLimits.linesPerInterval) {
    ++window.heldBack;
    return;
  }
  ++window.logged;
  s.log.Append(s.NowText() + texts::kLogPacketError + Quote(s, lineLength));
}

void ReportHeldBackPacketErrors(ServerState& s) {
  const auto now = s.clock.Steady();
  for (auto it = s.packetErrors.begin(); it != s.packetErrors.end();) {
    // Windows still inside their interval stay, so their count is reported once it ends.
    if (now - it->second.start < s.packetErrorLimits.interval) {
      ++it;
      continue;
    }
    LogHeldBack(s, it->first, it->second);
    it = s.packetErrors.erase(it);
  }
}

void ForgetPacketErrors(ServerState& s, Handle handle) {
  const auto it = s.packetErrors.find(handle);
  if (it == s.packetErrors.end()) return;
  LogHeldBack(s, handle, it->second);
  s.packetErrors.erase(it);
}

}  // namespace kel
