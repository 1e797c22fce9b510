#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/Handle.h"

namespace kel {

/// What the protocol may do to client connections; the only way handlers reach the network.
class ConnectionFacility {
 public:
  virtual ~ConnectionFacility() = default;
  /// Queues text + CR LF for the connection; does nothing for a handle with no live connection.
  virtual void SendLine(Handle handle, std::string_view text) = 0;
  /// Closes the connection; its disconnect handling has run when this returns. No-op if not live.
  virtual void CloseClient(Handle handle) = 0;
  /// Whether the handle names a live connection.
  virtual bool IsConnected(Handle handle) const = 0;
  /// The peer's dotted IPv4 address, empty once the connection is gone.
  virtual std::string RemoteAddress(Handle handle) const = 0;
  /// The number of live connections.
  virtual std::size_t ConnectionCount() const = 0;
};

/// What the network layer reports, one event at a time, on the server's single thread.
class ConnectionEvents {
 public:
  virtual ~ConnectionEvents() = default;
  /// A client was accepted; comes before any other event of that handle.
  virtual void ClientConnect(Handle handle, const std::string& address) = 0;
  /// One complete received line, without its CR (and LF).
  virtual void ClientLine(Handle handle, const std::string& address, std::string_view line) = 0;
  /// The connection ends; at most once per handle, never at shutdown.
  virtual void ClientDisconnect(Handle handle, const std::string& address) = 0;
  /// A socket error, already described (kind word, code and text).
  virtual void ClientError(Handle handle, const std::string& address, const std::string& description) = 0;
};

}  // namespace kel
