#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/Fields.h"
#include "core/Handle.h"

namespace kel {

/// A read-only view of a received packet: token 0 the sender's handle, token 1 its address,
/// then the fields. Reading a field the packet lacks is a packet error.
class Packet {
 public:
  /// The packet of `line` as received from `sender`, already split into `tokens` (token 0 is
  /// `sender` as text). Throws PacketError when `tokens` has no field.
  Packet(const t_tranches& tokens, Handle sender, std::string_view line);

  Handle Sender() const { return sender_; }
  const std::string& Address() const { return tokens_[1]; }
  std::size_t FieldCount() const { return tokens_.size() - 2; }
  bool HasField(std::size_t k) const { return k + 2 < tokens_.size(); }
  /// Field k; throws PacketError when the packet has no field k.
  const std::string& Field(std::size_t k) const;
  /// Field 0 from character `from` on: the callsign after the packet's kind.
  std::string CallsignAfter(std::size_t from) const;
  /// Fields [first, last] joined with ":".
  std::string Join(std::size_t first, std::size_t last) const;
  /// The received line, which is every field joined with ":"; valid while the packet is.
  std::string_view Line() const { return line_; }

 private:
  const t_tranches& tokens_;
  Handle sender_;
  std::string_view line_;
};

}  // namespace kel
