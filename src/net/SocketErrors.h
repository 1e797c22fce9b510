#pragma once

#include <cstdint>
#include <string>

namespace kel {

/// The kind of socket event an error came with; the numbering is part of the log's vocabulary.
enum class SocketEventKind : int { General = 0, Send = 1, Receive = 2, Connect = 3, Disconnect = 4, Accept = 5 };

/// The log description of a socket error: kind word + "Socket Error n°" + code + " : " + text.
/// Clears `code` to mark the error handled.
std::string SocketErrorText(int kind, std::int32_t& code);

/// The Windows Sockets code for a system errno value; values without a counterpart pass unchanged.
std::int32_t WsaCodeFromErrno(int error);

}  // namespace kel
