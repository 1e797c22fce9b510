#include "protocol/ServerEvents.h"

#include <charconv>
#include <iterator>

#include "protocol/Dispatcher.h"

namespace kel {

void ServerEvents::ClientConnect(Handle handle, const std::string& address) {
  state_.log.Append(state_.NowText() + ":" + address + texts::kLogConnected);
  state_.newConnections.emplace_back(handle, state_.clock.Steady());
}

// The packet's tokens are refilled in place, line after line, so that a line costs no allocation;
// the handle goes to the dispatcher as a number, and its text is there for the packet error log.
void ServerEvents::ClientLine(Handle handle, const std::string& address, std::string_view line) {
  t_tranches& tokens = state_.tranches;
  if (tokens.size() < 2) tokens.resize(2);
  char digits[16];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), handle).ptr;
  tokens[0].assign(digits, end);
  tokens[1].assign(address);
  SplitFieldsAfter(':', line, tokens, 2);
  // The one place where a failure of a packet's handling is caught: it costs only that packet.
  try {
    ProcessPacket(state_, tokens, handle, line);
  } catch (const std::exception&) {
    ++state_.counters.packetErrors;
    LogPacketError(state_, handle, address, line.size());
  }
}

void ServerEvents::ClientDisconnect(Handle handle, const std::string& address) {
  ForgetPacketErrors(state_, handle);
  state_.log.Append(state_.NowText() + ":" + address + texts::kLogDisconnected);
  ReleaseSessions(state_, handle);
}

void ServerEvents::ClientError(Handle, const std::string& address, const std::string& description) {
  state_.log.Append(state_.NowText() + ":" + address + texts::kLogError + description);
}

std::string LineForLog(const t_tranches& tranches) {
  t_tranches shown = tranches;
  const std::size_t passwordToken = PasswordTokenIndex(tranches);
  if (passwordToken < shown.size()) shown[passwordToken] = texts::kMaskedPassword;
  return JoinFields(shown, 0, shown.size());
}

}  // namespace kel
