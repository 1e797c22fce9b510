#include <gtest/gtest.h>

#include "core/TextCase.h"

namespace kel::test {
namespace {

TEST(TextCase, EveryLetterPairMatchesAndNothingElseDoes) {
  const struct {
    std::string a;
    std::string b;
    bool same;
  } cases[] = {
      {"lfpg", "LFPG", true},          {"\xE9t\xE9", "\xC9T\xC9", true},  // été / ÉTÉ
      {"\x8A\x8C\x8E\x9F", "\x9A\x9C\x9E\xFF", true},                      // Š Œ Ž Ÿ / š œ ž ÿ
      {"\xD7", "\xF7", false},                                              // × and ÷ are no letters
      {"[", "{", false},                 {"abc", "abcd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(EqualsIgnoringCase(c.a, c.b), c.same);
  }
}

}  // namespace
}  // namespace kel::test
