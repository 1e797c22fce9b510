/*
 * Implements the fake connection facility. Handles come from a counter starting at 1, and the open
 * map holds each live handle's address. A send either records the line or, for a handle marked
 * failing, raises the error event and closes the connection. PeerClose is the one place a handle
 * leaves the open map, so CloseClient and a failing send both reach the disconnect event through
 * it.
 */
#include "support/FakeFacility.h"

#include "net/SocketErrors.h"

namespace kel::test {

Handle FakeFacility::Connect(const std::string& address) {
  const Handle handle = next_++;
  open_[handle] = address;
  if (events_ != nullptr) events_->ClientConnect(handle, address);
  return handle;
}

void FakeFacility::ReceiveRead(Handle handle, const std::vector<std::string>& lines) {
  const std::string address = RemoteAddress(handle);
  for (const std::string& line : lines) {
    // A handler of an earlier line may have closed the connection, so the rest of the read is
    // dropped.
    if (!IsConnected(handle)) return;
    events_->ClientLine(handle, address, line);
  }
}

void FakeFacility::PeerClose(Handle handle) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return;
  const std::string address = it->second;
  // Erased before the event, so a disconnect handler already sees the handle as closed.
  open_.erase(it);
  if (events_ != nullptr) events_->ClientDisconnect(handle, address);
}

void FakeFacility::SendLine(Handle handle, std::string_view text) {
  const auto open = open_.find(handle);
  if (open == open_.end()) return;
  if (const auto failing = failing_.find(handle); failing != failing_.end()) {
    // As the network layer does: the error line, then the close with its disconnect event.
    std::int32_t code = failing->second;
    // Copied because PeerClose erases the entry that `open` points at.
    const std::string address = open->second;
    const std::string description = SocketErrorText(static_cast<int>(SocketEventKind::Send), code);
    if (events_ != nullptr) events_->ClientError(handle, address, description);
    PeerClose(handle);
    return;
  }
  sent_.push_back({handle, std::string(text)});
  if (onSend_) onSend_(sent_.back());
}

void FakeFacility::CloseClient(Handle handle) {
  if (open_.count(handle) == 0) return;
  // Only closes asked for through CloseClient are listed here; a PeerClose called by the test is
  // not.
  closed_.push_back(handle);
  PeerClose(handle);
}

std::string FakeFacility::RemoteAddress(Handle handle) const {
  const auto it = open_.find(handle);
  return it == open_.end() ? std::string() : it->second;
}

std::vector<std::string> FakeFacility::LinesTo(Handle handle) const {
  std::vector<std::string> lines;
  for (const Sent& s : sent_) {
    if (s.handle == handle) lines.push_back(s.line);
  }
  return lines;
}

}  // namespace kel::test
