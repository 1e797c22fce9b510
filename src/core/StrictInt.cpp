/*
 * Converts text to a 32-bit integer strictly: leading spaces and tabs are skipped, then a '$',
 * 'x', 'X', '0x' or '0X' prefix selects hex, and anything else is read as signed decimal. A stray
 * character, a trailing blank, an empty digit run or an out-of-range value throws ConversionError,
 * quoting the whole text as it was given.
 */
#include "core/StrictInt.h"

#include <string>

#include "core/Errors.h"

namespace kel {
namespace {

[[noreturn]] void Fail(std::string_view text) {
  throw ConversionError("'" + std::string(text) + "' is not a valid integer value");
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex forms carry 32 bits, so $FFFFFFFF is -1 like the platform's own conversion.
std::int32_t ParseHex(std::string_view digits, std::string_view whole) {
  if (digits.empty()) Fail(whole);
  const std::size_t significant = digits.find_first_not_of('0');
  // Leading zeros do not count toward the eight-digit limit: "$000000FF" becomes "FF", and an
  // all-zero run keeps one "0" so it still parses as 0.
  digits = significant == std::string_view::npos ? digits.substr(0, 1) : digits.substr(significant);
  if (digits.size() > 8) Fail(whole);
  std::uint32_t value = 0;
  for (char c : digits) {
    const int d = HexDigit(c);
    if (d < 0) Fail(whole);
    value = value * 16 + static_cast<std::uint32_t>(d);
  }
  return static_cast<std::int32_t>(value);
}

std::int32_t ParseDecimal(std::string_view text, std::string_view whole) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) Fail(whole);
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') Fail(whole);
    value = value * 10 + (c - '0');
    // Stopping at 2^31 lets "-2147483648" through; a positive 2147483648 is rejected only after
    // the sign is applied.
    if (value > 2147483648LL) Fail(whole);
  }
  if (negative) value = -value;
  if (value > 2147483647LL) Fail(whole);
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::int32_t StrToIntStrict(std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X')) {
    return ParseHex(rest.substr(1), text);
  }
  if (rest.starts_with("0x") || rest.starts_with("0X")) return ParseHex(rest.substr(2), text);
  return ParseDecimal(rest, text);
}

}  // namespace kel
