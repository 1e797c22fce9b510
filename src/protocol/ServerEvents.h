#pragma once

#include "core/Connections.h"
#include "protocol/ServerState.h"

namespace kel {

/// The server's answers to connection events: logging them, and the packet pump that splits
/// each received line into a packet and dispatches it inside the one failure guard.
class ServerEvents final : public ConnectionEvents {
 public:
  explicit ServerEvents(ServerState& state) : state_(state) {}

  void ClientConnect(Handle handle, const std::string& address) override;
  void ClientLine(Handle handle, const std::string& address, std::string_view line) override;
  void ClientDisconnect(Handle handle, const std::string& address) override;
  void ClientError(Handle handle, const std::string& address, const std::string& description) override;

 private:
  ServerState& state_;
};

/// The line as a packet error shows it: handle and address in front, passwords masked.
std::string LineForLog(const t_tranches& tranches);

}  // namespace kel
