/*
 * Checks the field helpers against one shared table of cases. SplitFields keeps every piece,
 * including empty ones at either end, and replaces what the vector held. SplitFieldsAfter keeps a
 * given number of leading entries and splits the text behind them. JoinFields rebuilds each
 * colon-split text from its pieces over a half-open range.
 */
#include "core/Fields.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row: splitting text on separator must give exactly pieces; the ':' rows also serve as cases
// for JoinFields.
struct SplitCase {
  char separator;
  std::string text;
  kel::t_tranches pieces;
};

// n separators give n+1 pieces, so the empty text gives one empty piece and ":" gives two. The
// last row builds its strings with explicit lengths so that an embedded NUL and a high byte reach
// the split intact.
const SplitCase kSplitCases[] = {
    {':', "a:b:c", {"a", "b", "c"}},
    {':', "a::b", {"a", "", "b"}},
    {':', ":", {"", ""}},
    {':', "", {""}},
    {':', "abc", {"abc"}},
    {':', ":a:", {"", "a", ""}},
    {':', "::", {"", "", ""}},
    {':', "1 : 2", {"1 ", " 2"}},
    {',', "a:b,c", {"a:b", "c"}},
    {':', std::string("a\0b:\xE9", 5), {std::string("a\0b", 3), "\xE9"}},
};

TEST(SplitFields, KeepsEveryPieceBetweenSeparators) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE("text \"" + c.text + "\" separator '" + c.separator + "'");
    kel::t_tranches tokens;
    kel::SplitFields(c.separator, c.text, tokens);
    EXPECT_EQ(tokens, c.pieces);
  }
}

TEST(SplitFields, ReplacesWhatTheVectorHeld) {
  kel::t_tranches tokens = {"old", "stale", "left", "over"};
  kel::SplitFields(':', "x:y", tokens);
  EXPECT_EQ(tokens, (kel::t_tranches{"x", "y"}));

  kel::SplitFields(':', "", tokens);
  EXPECT_EQ(tokens, (kel::t_tranches{""}));
}

TEST(SplitFieldsAfter, KeepsTheHeadAndReplacesTheRestLineAfterLine) {
  kel::t_tranches tokens = {"7", "1.2.3.4", "a long field that once lived on the heap", "b", "c", "d"};
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE("text \"" + c.text + "\" separator '" + c.separator + "'");
    kel::SplitFieldsAfter(c.separator, c.text, tokens, 2);
    kel::t_tranches expected = {"7", "1.2.3.4"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(tokens, expected);
  }
  // A vector shorter than the head is padded with empty strings: an empty vector with head 2 gives
  // two empties before x and y.
  kel::t_tranches empty;
  kel::SplitFieldsAfter(':', "x:y", empty, 2);
  EXPECT_EQ(empty, (kel::t_tranches{"", "", "x", "y"}));
}

TEST(JoinFields, UndoesSplitFields) {
  for (const SplitCase& c : kSplitCases) {
    if (c.separator != ':') continue;
    SCOPED_TRACE("text \"" + c.text + "\"");
    EXPECT_EQ(kel::JoinFields(c.pieces, 0, c.pieces.size()), c.text);
  }
}

TEST(JoinFields, JoinsOnlyTheHalfOpenRange) {
  const kel::t_tranches tokens = {"7", "1.2.3.4", "CALL", "", "FL350"};
  EXPECT_EQ(kel::JoinFields(tokens, 2, 5), "CALL::FL350");
  EXPECT_EQ(kel::JoinFields(tokens, 1, 3), "1.2.3.4:CALL");
  EXPECT_EQ(kel::JoinFields(tokens, 2, 3), "CALL");
  EXPECT_EQ(kel::JoinFields(tokens, 3, 3), "");
  EXPECT_EQ(kel::JoinFields(tokens, 0, 2, ','), "7,1.2.3.4");
}

}  // namespace
