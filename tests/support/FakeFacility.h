#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/Connections.h"

namespace kel::test {

/// Records what the protocol sends and closes; connections are opened by the test.
/// Closing a connection raises the disconnect event at once, as the real facility does, and a
/// send to a handle marked failing does the harshest thing the facility's contract allows: the
/// line is not recorded, and the error and disconnect events run inside SendLine.
class FakeFacility final : public ConnectionFacility {
 public:
  struct Sent {
    Handle handle;
    std::string line;
    bool operator==(const Sent&) const = default;
  };

  void SetEvents(ConnectionEvents& events) { events_ = &events; }

  /// Opens a connection and raises its connect event; returns its handle.
  Handle Connect(const std::string& address = "127.0.0.1");
  /// Delivers one received line (without CR LF) to the events, as a read of that line alone.
  void Receive(Handle handle, std::string_view line) { ReceiveRead(handle, {std::string(line)}); }
  /// Delivers the lines of one read in order, while the connection stays open.
  void ReceiveRead(Handle handle, const std::vector<std::string>& lines);
  /// The peer closes: the disconnect event runs.
  void PeerClose(Handle handle);
  /// From now on every send to `handle` fails with the Windows Sockets `code` (10055: the
  /// backlog over the limit, 10054: a reset peer), closing the connection inside the send.
  void FailSendsTo(Handle handle, std::int32_t code = 10055) { failing_[handle] = code; }
  /// Called with every line as it is recorded, before SendLine returns.
  void OnSend(std::function<void(const Sent&)> hook) { onSend_ = std::move(hook); }

  void SendLine(Handle handle, std::string_view text) override;
  void CloseClient(Handle handle) override;
  bool IsConnected(Handle handle) const override { return open_.count(handle) != 0; }
  std::string RemoteAddress(Handle handle) const override;
  std::size_t ConnectionCount() const override { return open_.size(); }

  /// Every line sent so far, in order.
  const std::vector<Sent>& sent() const { return sent_; }
  /// The lines sent to one handle.
  std::vector<std::string> LinesTo(Handle handle) const;
  /// Forgets what was sent.
  void ClearSent() { sent_.clear(); }
  /// Handles closed by the server, in order.
  const std::vector<Handle>& closed() const { return closed_; }

 private:
  ConnectionEvents* events_ = nullptr;
  std::map<Handle, std::string> open_;
  std::vector<Sent> sent_;
  std::vector<Handle> closed_;
  std::map<Handle, std::int32_t> failing_;
  std::function<void(const Sent&)> onSend_;
  Handle next_ = 1;
};

}  // namespace kel::test
