#include "protocol/Dispatcher.h"

namespace kel {

void ProcessPacket(ServerState&, const t_tranches&) {}

void ReleaseSessions(ServerState&, Handle) {}

std::size_t PasswordTokenIndex(const t_tranches& tranches) { return tranches.size(); }

}  // namespace kel
