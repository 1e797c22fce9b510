/*
 * Formats a refused login as one log line, mapping the reason to a fixed word and masking the
 * callsign before the fields are joined.
 */
#include "protocol/LoginRefusals.h"

namespace kel {
namespace {

constexpr std::size_t kCallsignShown = 32;

const char* ReasonText(RefusalReason reason) {
  switch (reason) {
    case RefusalReason::WrongPassword:
      return "wrong-password";
    case RefusalReason::DuplicateCallsign:
      return "duplicate-callsign";
    case RefusalReason::SlotTaken:
      return "slot-taken";
  }
  // A reason value outside the three enumerators still yields a word.
  return "unknown";
}

std::string Printable(const std::string& text) {
  std::string shown = text.substr(0, kCallsignShown);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte >= 0x7F || c == '=') c = '?';
  }
  // An empty callsign shows as "-", so the field is never blank.
  return shown.empty() ? "-" : shown;
}

}  // namespace

std::string LoginRefusalText(const LoginRefusal& refusal) {
  return std::string("login refused kind=") + refusal.kind + " callsign=" + Printable(refusal.callsign) +
         " address=" + refusal.address + " reason=" + ReasonText(refusal.reason);
}

}  // namespace kel
