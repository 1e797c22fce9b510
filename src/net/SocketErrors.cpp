/*
 * Turns socket failures into the log's wording. WsaCodeFromErrno maps a system errno to a Windows
 * Sockets code through a fixed table, and SocketErrorText looks that code up among the server's
 * own descriptions and puts the event kind's word in front. TcpServer converts first, then
 * formats; a code with no description reads as an unknown socket error.
 */
#include "net/SocketErrors.h"

#include <cerrno>
#include <string_view>

namespace kel {
namespace {

// One code with its description, kept as is in the table's single-byte encoding.
struct CodeText {
  std::int32_t code;
  std::string_view text;
};

// The server's own descriptions, in Windows-1252 ("\xE9" is é), never the system's.
constexpr CodeText kCodeTexts[] = {
    {10004, "Interrupted Function call."},
    {10013, "Permission Refus\xE9" "e."},
    {10014, "Mauvaise adresse."},
    {10022, "Arguments Invalides."},
    {10024, "Trop de fichiers ouverts."},
    {10035, "Resource temporarily unavailable."},
    {10036, "Operation en cours."},
    {10037, "Operation d\xE9j\xE0 en cours."},
    {10038, "Socket operation On non-socket."},
    {10039, "Destination address required."},
    {10040, "Message trop long."},
    {10041, "Protocol wrong Type For socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol Not supported."},
    {10044, "Socket Type Not supported."},
    {10045, "Operation Not supported."},
    {10046, "Protocol family Not supported."},
    {10047, "Address family Not supported by protocol family."},
    {10048, "Address already In use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network Is down."},
    {10051, "Network Is unreachable."},
    {10052, "Network dropped connection On reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket Is already connected."},
    {10057, "Socket Is Not connected."},
    {10058, "Cannot send after socket shutdown."},
    {10060, "Connection timed Out."},
    {10061, "Connection refused."},
    {10064, "Host Is down."},
    {10065, "No route To host."},
    {10067, "Too many processes."},
    {10091, "Network subsystem Is unavailable."},
    {10092, "WINSOCK.DLL version Out Of range."},
    {10093, "Successful WSAStartup Not yet performed."},
    {10094, "Graceful shutdown In progress."},
    {11001, "Host Not found."},
    {11002, "Non-authoritative host Not found."},
    {11003, "This Is a non-recoverable error."},
    {11004, "Valid name, no data Record Of requested Type."},
};

// Indexed by SocketEventKind's numbering, 0 to 5; each word keeps its trailing space so it joins
// the description directly.
constexpr std::string_view kKindWords[] = {"Unknown ", "Writing ", "Reading ", "Connecting ", "Disconnecting ",
                                           "Accepting "};

// One errno value and its code.
struct ErrnoCode {
  int error;
  std::int32_t code;
};

// Several errno values share a code (EMFILE and ENFILE give 10024, ENOMEM joins ENOBUFS at 10055),
// so the map only runs one way.
constexpr ErrnoCode kErrnoCodes[] = {
    {EINTR, 10004},        {EACCES, 10013},       {EFAULT, 10014},       {EINVAL, 10022},
    {EMFILE, 10024},       {ENFILE, 10024},       {EAGAIN, 10035},       {EINPROGRESS, 10036},
    {EALREADY, 10037},     {ENOTSOCK, 10038},     {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046}, {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},    {ENETUNREACH, 10051},  {ENETRESET, 10052},
    {ECONNABORTED, 10053}, {ECONNRESET, 10054},   {ENOBUFS, 10055},      {ENOMEM, 10055},
    {EISCONN, 10056},      {ENOTCONN, 10057},     {EPIPE, 10058},        {ESHUTDOWN, 10058},
    {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061}, {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},
    {EPERM, 10013},
};

}  // namespace

std::string SocketErrorText(int kind, std::int32_t& code) {
  std::string_view text = "Unknown socket error.";
  // A code missing from the table keeps the unknown-error text set above.
  for (const CodeText& entry : kCodeTexts) {
    if (entry.code == code) text = entry.text;
  }
  std::string description = "Socket Error n\xB0" + std::to_string(code) + " : " + std::string(text);
  // Zeroing the caller's code marks the error handled; TcpServer's Fail passes its own copy, so
  // nothing it keeps is cleared.
  code = 0;
  // A kind outside 0..5 falls back to "Unknown ". Example: kind 5 with code 10024 gives "Accepting
  // Socket Error n°10024 : Trop de fichiers ouverts."
  const std::string_view word = kind >= 0 && kind <= 5 ? kKindWords[kind] : kKindWords[0];
  return std::string(word) + description;
}

std::int32_t WsaCodeFromErrno(int error) {
  for (const ErrnoCode& entry : kErrnoCodes) {
    if (entry.error == error) return entry.code;
  }
  // An errno with no entry comes back as its own number, so its text is the unknown-error
  // description with that raw value.
  return error;
}

}  // namespace kel
