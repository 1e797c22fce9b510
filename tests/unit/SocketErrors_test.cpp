/*
 * Tests two socket error helpers. SocketErrorText builds a message from a kind number and an error
 * code, and sets the code passed in by reference to zero. WsaCodeFromErrno turns system errno
 * values into Windows Sockets numbers and returns any other value unchanged.
 */
#include "net/SocketErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace {

TEST(SocketErrorText, DescribesTheCodeAndMarksItHandled) {
  struct CodeCase {
    std::int32_t code;
    std::string expected;
  };
  // Codes without a described entry fall back to the same generic ending after the number. That
  // covers zero, negatives, values far above the known range and gaps between known codes such as
  // 10059.
  const CodeCase cases[] = {
      {10004, "Unknown Socket Error n\xB0" "10004 : Interrupted Function call."},
      {10013, "Unknown Socket Error n\xB0" "10013 : Permission Refus\xE9" "e."},
      {10037, "Unknown Socket Error n\xB0" "10037 : Operation d\xE9j\xE0 en cours."},
      {10040, "Unknown Socket Error n\xB0" "10040 : Message trop long."},
      {10048, "Unknown Socket Error n\xB0" "10048 : Address already In use."},
      {10054, "Unknown Socket Error n\xB0" "10054 : Connection reset by peer."},
      {10055, "Unknown Socket Error n\xB0" "10055 : No buffer space available."},
      {10094, "Unknown Socket Error n\xB0" "10094 : Graceful shutdown In progress."},
      {11004, "Unknown Socket Error n\xB0" "11004 : Valid name, no data Record Of requested Type."},
      {0, "Unknown Socket Error n\xB0" "0 : Unknown socket error."},
      {-5, "Unknown Socket Error n\xB0" "-5 : Unknown socket error."},
      {10059, "Unknown Socket Error n\xB0" "10059 : Unknown socket error."},
      {99999, "Unknown Socket Error n\xB0" "99999 : Unknown socket error."},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.code);
    // A copy is passed because the call takes the code by reference and overwrites it.
    std::int32_t code = c.code;
    EXPECT_EQ(kel::SocketErrorText(0, code), c.expected);
    // The code is zeroed for known and unknown codes alike, which is how the error is marked
    // handled.
    EXPECT_EQ(code, 0);
  }
}

TEST(SocketErrorText, StartsWithTheWordOfTheKind) {
  struct KindCase {
    int kind;
    std::string expected;
  };
  // Kinds 1 to 5 each choose their own leading word; 0, 6 and any value outside that range,
  // negative or large, all read as unknown.
  const KindCase cases[] = {
      {0, "Unknown Socket Error n\xB0" "10054 : Connection reset by peer."},
      {1, "Writing Socket Error n\xB0" "10054 : Connection reset by peer."},
      {2, "Reading Socket Error n\xB0" "10054 : Connection reset by peer."},
      {3, "Connecting Socket Error n\xB0" "10054 : Connection reset by peer."},
      {4, "Disconnecting Socket Error n\xB0" "10054 : Connection reset by peer."},
      {5, "Accepting Socket Error n\xB0" "10054 : Connection reset by peer."},
      {6, "Unknown Socket Error n\xB0" "10054 : Connection reset by peer."},
      {-1, "Unknown Socket Error n\xB0" "10054 : Connection reset by peer."},
      {1000, "Unknown Socket Error n\xB0" "10054 : Connection reset by peer."},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.kind);
    // The variable is fresh on each pass, so the zeroing done by the previous call never reaches
    // this call.
    std::int32_t code = 10054;
    EXPECT_EQ(kel::SocketErrorText(c.kind, code), c.expected);
  }
}

TEST(WsaCodeFromErrno, MapsSystemErrorsToWindowsSocketCodes) {
  struct ErrnoCase {
    int error;
    std::int32_t code;
  };
  // EPIPE and ESHUTDOWN both map to the same code, so the mapping cannot be reversed.
  const ErrnoCase cases[] = {
      {ECONNRESET, 10054},   {ECONNABORTED, 10053}, {ETIMEDOUT, 10060},    {EPIPE, 10058},
      {ESHUTDOWN, 10058},    {ENOBUFS, 10055},      {ENETUNREACH, 10051},  {EHOSTUNREACH, 10065},
      {ECONNREFUSED, 10061}, {EADDRINUSE, 10048},   {EACCES, 10013},       {EMFILE, 10024},
  };
  for (const ErrnoCase& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(kel::WsaCodeFromErrno(c.error), c.code);
  }
}

TEST(WsaCodeFromErrno, PassesErrorsWithoutCounterpartUnchanged) {
  // An errno with no counterpart comes back as the same number, and zero stays zero.
  EXPECT_EQ(kel::WsaCodeFromErrno(ENOENT), ENOENT);
  EXPECT_EQ(kel::WsaCodeFromErrno(0), 0);
}

}  // namespace
