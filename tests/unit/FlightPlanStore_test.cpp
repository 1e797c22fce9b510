/*
 * Tests the flight plan store and its file. The store keeps parallel callsign, text and date
 * vectors; Find searches them without regard to case, and File updates a match in place or
 * appends. LoadFlightPlanFile and SaveFlightPlanFile read and write a tab-separated CRLF file that
 * round-trips to the same store. PurgeFlightPlans drops entries by comparing whole days in a given
 * date format.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/DateTime.h"
#include "core/Errors.h"
#include "flightplan/FlightPlanStore.h"
#include "support/TempDir.h"

namespace kel::test {
namespace {

using Texts = std::vector<std::string>;

// The date is the fifth colon-separated element, index four, taken as plain text. Fewer than five
// elements give an empty date, and nothing checks that it looks like a date, as the "tous" case
// shows.
TEST(FlightPlanDate, IsElementFourOfThePlanOrEmpty) {
  struct Case {
    const char* plan;
    const char* date;
  };
  const Case cases[] = {
      {"I:A320:LFPG:LFMN:14/12/2024:1030:FL350", "14/12/2024"},
      {"I:A320:LFPG:LFMN:14/12/2024", "14/12/2024"},
      {"I:A320:LFPG:LFMN:", ""},
      {"I:A320:LFPG:LFMN", ""},  // four elements: no date
      {"::::tous", "tous"},
      {"IFR", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    EXPECT_EQ(FlightPlanDate(c.plan), c.date);
  }
}

// Find returns the first match, so the later duplicate at index 2 is never found. File overwrites
// the text and date at that index but keeps the callsign as stored, and appends a callsign it does
// not find.
TEST(FlightPlanStore, LookupIgnoresCaseTakesTheFirstMatchAndFilingReplacesInPlace) {
  FlightPlanStore store;
  store.Append("afr123", "I:A320:LFPG:LFMN:13/12/2024");
  store.Append("BAW1", "I:B738:EGLL:LFPG:14/12/2024");
  store.Append("AFR123", "a duplicate, as a file may hold");
  store.Append("\xC9TOILE", "I:C172:LFPN:LFPN:14/12/2024");

  EXPECT_EQ(store.Find("AFR123"), 0u);
  EXPECT_EQ(store.Find("baw1"), 1u);
  EXPECT_EQ(store.Find("\xE9toile"), 3u);  // accented capitals fold too
  EXPECT_EQ(store.Find("AFR12"), std::nullopt);

  store.File("Afr123", "I:A321:LFPG:LFBO:15/12/2024");
  store.File("DLH4", "I:A319:EDDF:LFPG:16/12/2024");
  EXPECT_EQ(store.fpCallsigns, (Texts{"afr123", "BAW1", "AFR123", "\xC9TOILE", "DLH4"}));
  EXPECT_EQ(store.fpTexts, (Texts{"I:A321:LFPG:LFBO:15/12/2024", "I:B738:EGLL:LFPG:14/12/2024",
                                  "a duplicate, as a file may hold", "I:C172:LFPN:LFPN:14/12/2024",
                                  "I:A319:EDDF:LFPG:16/12/2024"}));
  // Each date is FlightPlanDate of the text at the same index, so the duplicate's date is empty.
  EXPECT_EQ(store.fpDates, (Texts{"15/12/2024", "14/12/2024", "", "14/12/2024", "16/12/2024"}));
}

class FlightPlanFile : public ::testing::Test {
 protected:
  std::string Path() const { return dir.File("liste_fp.txt"); }
  // Loads into a fresh store each time, so a test sees only what the file holds.
  FlightPlanStore Load() const {
    FlightPlanStore store;
    LoadFlightPlanFile(store, Path());
    return store;
  }

  TempDir dir;
};

TEST_F(FlightPlanFile, AMissingFileIsCreatedEmpty) {
  const FlightPlanStore store = Load();
  EXPECT_EQ(store.size(), 0u);
  EXPECT_TRUE(dir.Exists("liste_fp.txt"));
  EXPECT_EQ(dir.Read("liste_fp.txt"), "");
}

// Entries are written in index order as callsign, tab, text, CRLF; an empty store leaves an empty
// file.
TEST_F(FlightPlanFile, SaveWritesCallsignTabPlanAndCrLfPerEntryInStoreOrder) {
  FlightPlanStore store;
  store.Append("AFR123", "I:A320:LFPG:LFMN:14/12/2024:1030:FL350");
  store.Append("BAW1", "V:C172:EGLL:EGKK:15/12/2024");
  SaveFlightPlanFile(store, Path());
  EXPECT_EQ(dir.Read("liste_fp.txt"),
            "AFR123\tI:A320:LFPG:LFMN:14/12/2024:1030:FL350\r\nBAW1\tV:C172:EGLL:EGKK:15/12/2024\r\n");

  SaveFlightPlanFile(FlightPlanStore{}, Path());
  EXPECT_EQ(dir.Read("liste_fp.txt"), "");
}

// A line is split at its first tab only. A line with no tab becomes an empty callsign with the
// whole line as text, a blank line becomes an empty entry, and a last line without CRLF still
// counts.
TEST_F(FlightPlanFile, LoadTakesLinesAsTheyAreAndSavingWritesThemBack) {
  const std::string content =
      "AFR123\tI:A320:LFPG:LFMN:14/12/2024\r\n"
      "no tab at all:x:y:z:15/12/2024\r\n"
      "\r\n"
      "afr123\tsecond:of:the:same:16/12/2024\r\n"
      "BAW1\tplan\twith a tab:b:c:d:17/12/2024\r\n"
      "DLH4\t\xE9t\xE9:b:c:d:\xE9t\xE9";  // no line end after the last line
  dir.Write("liste_fp.txt", content);
  const FlightPlanStore store = Load();

  EXPECT_EQ(store.fpCallsigns, (Texts{"AFR123", "", "", "afr123", "BAW1", "DLH4"}));
  EXPECT_EQ(store.fpTexts, (Texts{"I:A320:LFPG:LFMN:14/12/2024", "no tab at all:x:y:z:15/12/2024", "",
                                  "second:of:the:same:16/12/2024", "plan\twith a tab:b:c:d:17/12/2024",
                                  "\xE9t\xE9:b:c:d:\xE9t\xE9"}));
  EXPECT_EQ(store.fpDates, (Texts{"14/12/2024", "15/12/2024", "", "16/12/2024", "17/12/2024", "\xE9t\xE9"}));
  EXPECT_EQ(store.Find("AFR123"), 0u);

  // Saving adds a tab to tab-less lines and a CRLF after the last line, so the file text changes
  // while the store it loads into does not.
  SaveFlightPlanFile(store, Path());
  EXPECT_EQ(dir.Read("liste_fp.txt"),
            "AFR123\tI:A320:LFPG:LFMN:14/12/2024\r\n"
            "\tno tab at all:x:y:z:15/12/2024\r\n"
            "\t\r\n"
            "afr123\tsecond:of:the:same:16/12/2024\r\n"
            "BAW1\tplan\twith a tab:b:c:d:17/12/2024\r\n"
            "DLH4\t\xE9t\xE9:b:c:d:\xE9t\xE9\r\n");
}

// Empty callsigns, empty texts and duplicate callsigns all survive a save and load, in the same
// order and number.
TEST_F(FlightPlanFile, SavingThenLoadingGivesTheSameStore) {
  FlightPlanStore store;
  store.Append("AFR123", "I:A320:LFPG:LFMN:14/12/2024");
  store.Append("", "");
  store.Append("", "orphan:plan");
  store.Append("AFR123", "I:A320:LFPG:LFMN:15/12/2024");
  SaveFlightPlanFile(store, Path());
  const FlightPlanStore loaded = Load();
  EXPECT_EQ(loaded.fpCallsigns, store.fpCallsigns);
  EXPECT_EQ(loaded.fpTexts, store.fpTexts);
  EXPECT_EQ(loaded.fpDates, store.fpDates);
}

// The save goes through a .tmp file beside the target; a directory of that name makes it throw
// FileError before the existing file is touched.
TEST_F(FlightPlanFile, AFailedSaveThrowsAndLeavesThePreviousFileIntact) {
  const std::string previous = "AFR123\tI:A320:LFPG:LFMN:14/12/2024\r\n";
  dir.Write("liste_fp.txt", previous);
  // The temporary file cannot be created where a folder of its name stands, whoever runs the test.
  std::filesystem::create_directory(dir.File("liste_fp.txt.tmp"));
  FlightPlanStore store;
  store.Append("BAW1", "V:C172:EGLL:EGKK:15/12/2024");
  EXPECT_THROW(SaveFlightPlanFile(store, Path()), FileError);
  EXPECT_EQ(dir.Read("liste_fp.txt"), previous);
}

// Dates before today, dates that are not real days, and plans without a date element are dropped.
// The survivors keep their relative order in all three vectors.
TEST(FlightPlanPurge, DropsPlansDatedBeforeTodayOrUnreadableAndKeepsTheOrder) {
  FlightPlanStore store;
  store.Append("OLD", "a:b:c:d:12/12/2024");        // the day before yesterday
  store.Append("TODAY", "a:b:c:d:14/12/2024");
  store.Append("BAD", "a:b:c:d:31/02/2024");        // no such day
  store.Append("TOMORROW", "a:b:c:d:15/12/2024");
  store.Append("NODATE", "a:b:c:d");
  store.Append("YESTERDAY", "a:b:c:d:13/12/2024");
  store.Append("WORD", "a:b:c:d:tous");
  store.Append("NEXTYEAR", "a:b:c:d:02/01/2025");
  // Whole days are compared: the time of day of `today` does not make today's plans old.
  PurgeFlightPlans(store, EncodeDate(2024, 12, 14) + EncodeTime(23, 59, 59), DateTimeFormat{});
  EXPECT_EQ(store.fpCallsigns, (Texts{"TODAY", "TOMORROW", "NEXTYEAR"}));
  EXPECT_EQ(store.fpTexts, (Texts{"a:b:c:d:14/12/2024", "a:b:c:d:15/12/2024", "a:b:c:d:02/01/2025"}));
  EXPECT_EQ(store.fpDates, (Texts{"14/12/2024", "15/12/2024", "02/01/2025"}));
}

// With MonthDayYear, 12/15/2024 reads as a day after the 14th and is kept. 15/12/2024 would need
// month 15, so it cannot be read and is dropped.
TEST(FlightPlanPurge, ReadsDatesInTheGivenFormat) {
  FlightPlanStore store;
  store.Append("US", "a:b:c:d:12/15/2024");
  store.Append("EU", "a:b:c:d:15/12/2024");
  DateTimeFormat monthFirst;
  monthFirst.order = DateTimeFormat::Order::MonthDayYear;
  PurgeFlightPlans(store, EncodeDate(2024, 12, 14), monthFirst);
  EXPECT_EQ(store.fpCallsigns, (Texts{"US"}));
}

}  // namespace
}  // namespace kel::test
