#pragma once

#include <string>

namespace kel {

/// Why a login was refused.
enum class RefusalReason { WrongPassword, DuplicateCallsign, SlotTaken };

/// A refused login, as the operator's ban tools need it; never the password.
struct LoginRefusal {
  const char* kind;  // pilot, controller, meteo, admin, controlai
  std::string callsign;
  std::string address;
  RefusalReason reason;
};

/// "login refused kind=K callsign=C address=A reason=R", one line of fixed shape: the callsign is
/// cut to 32 bytes and each byte of it that is not printable ASCII, a blank or "=" becomes "?",
/// so a client cannot forge a field (another address) or a line of its own.
std::string LoginRefusalText(const LoginRefusal& refusal);

}  // namespace kel
