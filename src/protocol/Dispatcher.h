#pragma once

#include <cstddef>

#include "core/Fields.h"
#include "core/Handle.h"
#include "protocol/ServerState.h"

namespace kel {

/// The single entry of inbound traffic: finds the kind of the packet of `line` (split into
/// `tranches`, token 0 the sender's handle) and runs its handler.
/// A handler's failure propagates to the packet pump.
void ProcessPacket(ServerState& state, const t_tranches& tranches, Handle sender, std::string_view line);

/// The registry's part of a connection's end: frees its slots and ends its sessions.
void ReleaseSessions(ServerState& state, Handle handle);

/// The token that holds a login's password, or a value past the end when the packet has none.
std::size_t PasswordTokenIndex(const t_tranches& tranches);

}  // namespace kel
