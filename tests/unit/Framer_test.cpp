/*
 * Tests a line framer that cuts a byte stream into lines ended by CR. An LF straight after a CR is
 * dropped even when it arrives in a later read, and a bare LF stays inside the line. Each read
 * goes through Feed with a callback that collects every finished line, and Feed must return true
 * while the held line is within the limit. The case table is checked as given. Then each case and
 * a mixed stream are fed again, cut at every byte and one byte at a time, to show that the lines
 * do not depend on where reads are split. A last test covers the limit on the unfinished line held
 * between reads.
 */
#include "net/Framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Feeds the reads in order to one framer, so state carried between reads is exercised: a held
// partial line, and a CR still waiting to see whether an LF follows. Every Feed is expected to
// succeed.
Lines FeedAll(kel::Framer& framer, const std::vector<std::string>& reads) {
  Lines lines;
  for (const std::string& read : reads) {
    EXPECT_TRUE(framer.Feed(read, [&](std::string_view line) { lines.emplace_back(line); }));
  }
  return lines;
}

// Each call builds a fresh framer, so no held bytes or pending CR leak from one case into the
// next.
Lines FeedAll(const std::vector<std::string>& reads) {
  kel::Framer framer;
  return FeedAll(framer, reads);
}

struct FramingCase {
  const char* name;
  std::vector<std::string> reads;
  Lines lines;
};

// reads are the chunks as they arrive, and lines are what the callback must receive, in order; a
// trailing line with no CR is held back, so it never shows up here.
const FramingCase kFramingCases[] = {
    {"line ended by CR", {"abc\r"}, {"abc"}},
    {"line ended by CR LF", {"abc\r\n"}, {"abc"}},
    {"several lines in one read", {"a\r\nb\rc\r\n"}, {"a", "b", "c"}},
    {"LF after CR in the next read", {"abc\r", "\ndef\r"}, {"abc", "def"}},
    {"LF after CR after an empty read", {"abc\r", "", "\ndef\r"}, {"abc", "def"}},
    {"lone CR keeps the next byte", {"abc\rXdef\r"}, {"abc", "Xdef"}},
    {"lone CR keeps the next read's first byte", {"abc\r", "Xdef\r"}, {"abc", "Xdef"}},
    {"only one LF is dropped", {"abc\r\n\ndef\r"}, {"abc", "\ndef"}},
    {"LF alone ends nothing", {"abc\ndef\n"}, {}},
    {"LF alone stays inside the line", {"abc\ndef\r\n"}, {"abc\ndef"}},
    {"line split over reads", {"ab", "c", "d\r\n"}, {"abcd"}},
    {"CR LF alone is one empty line", {"\r\n"}, {""}},
    {"two CRs are two lines", {"\r\r"}, {"", ""}},
    {"CR LF CR LF", {"\r\n\r\n"}, {"", ""}},
    {"unfinished line is held back", {"abc\r\ndef"}, {"abc"}},
    {"high bytes and NUL pass", {std::string("\xE9t\xE9\0!\r\n", 7)}, {std::string("\xE9t\xE9\0!", 5)}},
    {"LF first in a fresh stream is data", {"\nabc\r"}, {"\nabc"}},
};

TEST(Framer, CutsLinesAtCarriageReturns) {
  for (const FramingCase& c : kFramingCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FeedAll(c.reads), c.lines);
  }
}

std::string Joined(const std::vector<std::string>& reads) {
  std::string all;
  for (const std::string& read : reads) all += read;
  return all;
}

// Where the network happens to cut the stream must not change the lines.
TEST(Framer, GivesTheSameLinesWhereverTheStreamIsCut) {
  // Mixes every kind of ending in one stream: CR LF, a lone CR followed by data, CR CR LF LF, a
  // bare LF and a high byte, plus an unended tail that must stay held.
  const std::string mixed = std::string("L1:a\r\n\r\nL2\rXL3\r\r\n\nL4\nL5\r\n\xE9\r") + "tail";
  std::vector<std::string> inputs = {mixed};
  for (const FramingCase& c : kFramingCases) inputs.push_back(Joined(c.reads));

  for (const std::string& input : inputs) {
    SCOPED_TRACE("input \"" + input + "\"");
    const Lines whole = FeedAll({input});
    // cut runs up to input.size() inclusive, so both an empty first read and an empty second read
    // are tried.
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      EXPECT_EQ(FeedAll({input.substr(0, cut), input.substr(cut)}), whole);
    }
    std::vector<std::string> bytes;
    for (char c : input) bytes.emplace_back(1, c);
    EXPECT_EQ(FeedAll(bytes), whole) << "one byte at a time";
  }
}

TEST(Framer, RefusesAnUnfinishedLineLongerThanTheLimit) {
  Lines lines;
  const auto collect = [&](std::string_view line) { lines.emplace_back(line); };
  {
    SCOPED_TRACE("exactly the limit is held");
    kel::Framer framer(8);
    lines.clear();
    EXPECT_TRUE(framer.Feed("12345678", collect));
    // Pending counts the bytes of the held unfinished line; with a limit of 8, exactly 8 held
    // bytes are still accepted.
    EXPECT_EQ(framer.Pending(), 8u);
    EXPECT_TRUE(framer.Feed("\r\n", collect));
    EXPECT_EQ(lines, Lines{"12345678"});
  }
  {
    SCOPED_TRACE("one past the limit in one read");
    kel::Framer framer(8);
    lines.clear();
    EXPECT_FALSE(framer.Feed("123456789", collect));
    EXPECT_TRUE(lines.empty());
  }
  {
    SCOPED_TRACE("grown past the limit over several reads");
    kel::Framer framer(8);
    lines.clear();
    EXPECT_TRUE(framer.Feed("12345", collect));
    EXPECT_TRUE(framer.Feed("678", collect));
    EXPECT_FALSE(framer.Feed("9", collect));
    EXPECT_TRUE(lines.empty());
  }
  {
    SCOPED_TRACE("lines finished before the overlong one are delivered");
    kel::Framer framer(8);
    lines.clear();
    EXPECT_FALSE(framer.Feed("one\r\ntwo\r\n123456789", collect));
    EXPECT_EQ(lines, (Lines{"one", "two"}));
  }
  {
    SCOPED_TRACE("the limit applies to the unfinished line only");
    kel::Framer framer(8);
    lines.clear();
    EXPECT_TRUE(framer.Feed("12345678\r\n12345678\r\n12345678", collect));
    EXPECT_EQ(lines, (Lines{"12345678", "12345678"}));
    // The two finished lines do not count toward the limit; only the 8-byte tail is held
    // afterwards.
    EXPECT_EQ(framer.Pending(), 8u);
  }
}

}  // namespace
