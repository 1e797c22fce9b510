#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/Handle.h"

namespace kel {

/// What the protocol may do to client connections; the only way handlers reach the network.
///
/// Re-entrancy: SendLine and CloseClient may close a connection inside the call, and the events
/// of that close (for a failed send the error event first, then the disconnect event with the
/// protocol's ReleaseSessions) run before the call returns, in the middle of whatever loop was
/// sending; from then on the handle is not live and further lines to it are dropped.
/// That handling clears session flags, frees slots, appends log lines and sends the
/// administrator's lists, and those sends may fail in turn and nest once more. It never adds or
/// removes a session record, so a caller may keep scanning a session table by index or range
/// across the call, but must re-read any flag it tested before. A caller must not hold across
/// either call an iterator, reference or pointer into a container that the disconnect handling
/// changes, nor a scratch list that it refills.
class ConnectionFacility {
 public:
  virtual ~ConnectionFacility() = default;
  /// Queues text + CR LF for the connection; does nothing for a handle with no live connection.
  /// A send that fails (backlog over the limit, a broken peer) may close the connection at once
  /// and run its error and disconnect events before returning; what it still held is dropped. A
  /// facility may also find the failure later, after the caller has returned.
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
  /// One complete received line, without its CR (and LF). Raised only while the connection is
  /// open: once the server has closed it (CloseClient, a failed send), the lines of the same
  /// read not handled yet are dropped, so a refused client cannot act on the closed connection.
  virtual void ClientLine(Handle handle, const std::string& address, std::string_view line) = 0;
  /// The connection ends; at most once per handle, never at shutdown.
  virtual void ClientDisconnect(Handle handle, const std::string& address) = 0;
  /// A socket error, already described (kind word, code and text).
  virtual void ClientError(Handle handle, const std::string& address, const std::string& description) = 0;
};

}  // namespace kel
