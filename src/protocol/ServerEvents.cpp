#include "protocol/ServerEvents.h"

#include "protocol/Dispatcher.h"

namespace kel {

void ServerEvents::ClientConnect(Handle handle, const std::string& address) {
  state_.log.Append(state_.NowText() + ":" + address + texts::kLogConnected);
  state_.newConnections.emplace_back(handle, state_.clock.Steady());
}

void ServerEvents::ClientLine(Handle handle, const std::string& address, std::string_view line) {
  std::string text = std::to_string(handle);
  text += ':';
  text += address;
  text += ':';
  text += line;
  SplitFields(':', text, state_.tranches);
  // The one place where a failure of a packet's handling is caught: it costs only that packet.
  try {
    ProcessPacket(state_, state_.tranches);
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
