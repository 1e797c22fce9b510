/*
 * Implements the Packet view: the constructor rejects token lists without a field, and field k
 * maps to token k + 2, past the handle and address tokens.
 */
#include "protocol/Packet.h"

#include "core/Errors.h"

namespace kel {
namespace {

const t_tranches& Checked(const t_tranches& tokens) {
  if (tokens.size() < 3) throw PacketError("a packet has a handle, an address and at least one field");
  return tokens;
}

}  // namespace

Packet::Packet(const t_tranches& tokens, Handle sender, std::string_view line)
    : tokens_(Checked(tokens)), sender_(sender), line_(line) {}

const std::string& Packet::Field(std::size_t k) const {
  if (!HasField(k)) throw PacketError("field " + std::to_string(k) + " is missing");
  return tokens_[k + 2];
}

std::string Packet::CallsignAfter(std::size_t from) const {
  const std::string& kind = Field(0);
  // A kind no longer than `from` gives an empty callsign, e.g. kind "AB" with from 3.
  return from < kind.size() ? kind.substr(from) : std::string();
}

std::string Packet::Join(std::size_t first, std::size_t last) const {
  return JoinFields(tokens_, first + 2, last + 3);
}

}  // namespace kel
