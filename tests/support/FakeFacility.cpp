#include "support/FakeFacility.h"

namespace kel::test {

Handle FakeFacility::Connect(const std::string& address) {
  const Handle handle = next_++;
  open_[handle] = address;
  if (events_ != nullptr) events_->ClientConnect(handle, address);
  return handle;
}

void FakeFacility::Receive(Handle handle, std::string_view line) {
  events_->ClientLine(handle, RemoteAddress(handle), line);
}

void FakeFacility::PeerClose(Handle handle) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return;
  const std::string address = it->second;
  open_.erase(it);
  if (events_ != nullptr) events_->ClientDisconnect(handle, address);
}

void FakeFacility::SendLine(Handle handle, std::string_view text) {
  if (open_.count(handle) == 0) return;
  sent_.push_back({handle, std::string(text)});
}

void FakeFacility::CloseClient(Handle handle) {
  if (open_.count(handle) == 0) return;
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
