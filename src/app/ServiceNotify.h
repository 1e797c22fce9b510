#pragma once

namespace kel {

/// Tells the service manager that started the server (systemd's NOTIFY_SOCKET) about a change of
/// state, such as "READY=1" or "STOPPING=1". Does nothing when no manager listens, or when the
/// server was built without libsystemd.
void NotifyServiceManager(const char* state);

}  // namespace kel
