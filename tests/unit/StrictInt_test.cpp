/*
 * Pins down which texts StrToIntStrict turns into a 32-bit integer and which make it throw
 * ConversionError. Accepted forms are decimal with an optional sign and leading spaces, or
 * hexadecimal marked by $, x, X, 0x or 0X.
 */
#include "core/StrictInt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/Errors.h"

namespace {

struct Accepted {
  std::string text;
  std::int32_t value;
};

TEST(StrToIntStrict, AcceptsDecimalAndHexForms) {
  // Hexadecimal is read as 32 unsigned bits, so $80000000 and $FFFFFFFF wrap to negatives; leading
  // zeros never count toward overflow.
  const Accepted cases[] = {
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"-7", -7},
      {"-0", 0},
      {"06809", 6809},
      {"   12", 12},
      {" -3", -3},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"00000000002147483647", 2147483647},
      {"$1A", 26},
      {"$ff", 255},
      {"x10", 16},
      {"X10", 16},
      {"0x7FFFFFFF", 2147483647},
      {"0X1f", 31},
      {"$0", 0},
      {"$80000000", INT32_MIN},
      {"$FFFFFFFF", -1},
      {"$0000000001", 1},
      {"  $10", 16},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(kel::StrToIntStrict(c.text), c.value);
  }
}

TEST(StrToIntStrict, RejectsAnythingElse) {
  // Trailing spaces, an embedded null, a sign around a hex mark and any value beyond 32 bits are
  // all rejected.
  const std::string cases[] = {
      "", " ", "12 ", "12a", "a12", "1 2", "1.0", "1e3", std::string("1\0", 2),
      "+", "-", "--5", "+-5", "- 5",
      "2147483648", "-2147483649", "4294967295", "99999999999999999999",
      "$", "x", "0x", "$G", "$ 1", "$10 ", "$100000000", "0x1FFFFFFFF", "+$10", "-$10", "$-1", "0x+1",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE("\"" + text + "\"");
    EXPECT_THROW(kel::StrToIntStrict(text), kel::ConversionError);
  }
}

}  // namespace
