/*
 * Tests cover the double date-time values: the whole part counts days from 30/12/1899 and the
 * fraction is the time of day. EncodeDate and DecodeDate convert to and from the day count.
 * DateToText and TextToDate write and read dates in a DateTimeFormat's field order and separator,
 * and TimeToText and TextToTime do the same for times. The file also checks round trips, rejection
 * of malformed or impossible text, and that FromLocale under the C locale gives day-month-year
 * with '/' and ':'.
 */
#include "core/DateTime.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "core/Errors.h"

namespace {

using Order = kel::DateTimeFormat::Order;

// Fields not set here keep their DateTimeFormat defaults; the time separator is ':' unless one is
// passed.
kel::DateTimeFormat Format(Order order, char dateSeparator, char timeSeparator = ':') {
  kel::DateTimeFormat format;
  format.order = order;
  format.dateSeparator = dateSeparator;
  format.timeSeparator = timeSeparator;
  return format;
}

// Accepts only exact "HH:MM:SS" with hours 0 to 23 and minutes and seconds 0 to 59, so a rounding
// that carried into "24:00:00" or ":60" fails. The size check comes first so the indexing below
// stays in bounds.
bool IsValidTimeText(const std::string& text) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
  for (std::size_t i : {0, 1, 3, 4, 6, 7}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const int h = std::stoi(text.substr(0, 2)), m = std::stoi(text.substr(3, 2)), s = std::stoi(text.substr(6, 2));
  return h <= 23 && m <= 59 && s <= 59;
}

// 1/1/1900 is 2 because day 0 is 30/12/1899. 1/3/1900 is 61: 2 + 31 for January + 28 for February,
// so 1900 counts as a common year.
TEST(DateTime, CountsDaysFromTheEndOf1899) {
  struct DayCase {
    int year, month, day;
    double value;
  };
  const DayCase cases[] = {
      {1899, 12, 30, 0},     {1899, 12, 31, 1},     {1900, 1, 1, 2},       {1900, 3, 1, 61},
      {2000, 2, 29, 36585},  {2000, 3, 1, 36586},   {2024, 12, 14, 45640}, {2024, 1, 5, 45296},
  };
  for (const DayCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.day) + "/" + std::to_string(c.month) + "/" + std::to_string(c.year));
    EXPECT_EQ(kel::EncodeDate(c.year, c.month, c.day), c.value);
    int y = 0, m = 0, d = 0;
    // Adding 0.75 (18:00) checks that decoding drops the time-of-day fraction rather than rounding
    // into the next day.
    kel::DecodeDate(c.value + 0.75, y, m, d);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
  }
}

TEST(DateTime, WritesDatesInTheFormatsOrderAndSeparator) {
  struct TextCase {
    kel::DateTimeFormat format;
    double value;
    std::string text;
  };
  // A default-constructed format is day-month-year with '/'.
  const kel::DateTimeFormat dmy;
  // The 45640.99 case shows the fraction is ignored, not rounded. Day and month are padded to two
  // digits and the year to four.
  const TextCase cases[] = {
      {dmy, 45640, "14/12/2024"},
      {dmy, 45640.99, "14/12/2024"},
      {dmy, 45296, "05/01/2024"},
      {dmy, 0, "30/12/1899"},
      {Format(Order::DayMonthYear, '.'), 45296, "05.01.2024"},
      {Format(Order::MonthDayYear, '/'), 45296, "01/05/2024"},
      {Format(Order::MonthDayYear, '-'), 45640, "12-14-2024"},
      {Format(Order::YearMonthDay, '-'), 45296, "2024-01-05"},
      {Format(Order::YearMonthDay, '.'), 45640, "2024.12.14"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kel::DateToText(c.value, c.format), c.text);
  }
}

TEST(DateTime, WritesTheTimeOfDayOnly) {
  struct TimeCase {
    double value;
    std::string text;
  };
  // 1.5 and 45640.25 show the day count is ignored: only the fraction gives the time.
  const TimeCase cases[] = {
      {kel::EncodeTime(9, 30, 5), "09:30:05"},
      {45640 + kel::EncodeTime(9, 30, 5), "09:30:05"},
      {kel::EncodeTime(23, 59, 59), "23:59:59"},
      {kel::EncodeTime(0, 0, 0), "00:00:00"},
      {1.5, "12:00:00"},
      {45640.25, "06:00:00"},
      // A second is shown only once it has been reached, even one millisecond short of it.
      {kel::EncodeTime(9, 30, 5, 999), "09:30:05"},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kel::TimeToText(c.value, kel::DateTimeFormat{}), c.text);
  }
  // Times use the format's timeSeparator, not its dateSeparator.
  EXPECT_EQ(kel::TimeToText(kel::EncodeTime(9, 30, 5), Format(Order::DayMonthYear, '/', '.')), "09.30.05");
}

TEST(DateTime, NeverWritesMidnightAs24) {
  // Each value is less than a second short of the next day, so a rounding conversion could reach
  // 24:00:00. The text must still be a valid time of day.
  for (double value : {0.9999999999, 0.99999999, 45640.9999999999, 0.999999}) {
    SCOPED_TRACE(value);
    const std::string text = kel::TimeToText(value, kel::DateTimeFormat{});
    EXPECT_TRUE(IsValidTimeText(text)) << text;
  }
}

TEST(DateTime, ReadsHoursMinutesAndOptionalSeconds) {
  struct ParseCase {
    std::string text;
    double value;
  };
  // Hours may have one digit, and seconds may be left out and then count as zero.
  const ParseCase cases[] = {
      {"14:30", kel::EncodeTime(14, 30, 0)},  {"14:30:00", kel::EncodeTime(14, 30, 0)},
      {"9:05", kel::EncodeTime(9, 5, 0)},     {"09:05:07", kel::EncodeTime(9, 5, 7)},
      {"0:00", 0},                            {"23:59:59", kel::EncodeTime(23, 59, 59)},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(kel::TextToTime(c.text, kel::DateTimeFormat{}), c.value);
  }
  EXPECT_DOUBLE_EQ(kel::TextToTime("14.30", Format(Order::DayMonthYear, '/', '.')), kel::EncodeTime(14, 30, 0));
}

TEST(DateTime, RejectsMalformedTimes) {
  // This list refuses 24:00, hours with three digits, surrounding spaces, a missing field, and '.'
  // when the format's separator is ':'.
  for (const char* text : {"25:00", "24:00", "14:60", "14:30:60", "14", "14:30:00:00", "", " 14:30", "14:30 ",
                           "14:3a", "1430", "14:", ":30", "14::30", "-1:30", "014:30", "14.30"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(kel::TextToTime(text, kel::DateTimeFormat{}), kel::ConversionError);
  }
}

TEST(DateTime, ReadsDatesInTheFormatsOrderAndSeparator) {
  struct ParseCase {
    kel::DateTimeFormat format;
    std::string text;
    double value;
  };
  const kel::DateTimeFormat dmy;
  // Day and month may have one digit, and a two-digit year such as "24" reads as 2024.
  const ParseCase cases[] = {
      {dmy, "14/12/2024", 45640},
      {dmy, "5/1/2024", 45296},
      {dmy, "05/01/2024", 45296},
      {dmy, "5/01/24", 45296},
      {dmy, "29/02/2024", kel::EncodeDate(2024, 2, 29)},
      {dmy, "29/02/2000", 36585},
      {dmy, "31/12/2023", kel::EncodeDate(2023, 12, 31)},
      {Format(Order::MonthDayYear, '/'), "12/14/2024", 45640},
      {Format(Order::MonthDayYear, '-'), "1-5-2024", 45296},
      {Format(Order::YearMonthDay, '-'), "2024-12-14", 45640},
      {Format(Order::YearMonthDay, '.'), "24.1.5", 45296},
      {Format(Order::DayMonthYear, '.'), "14.12.2024", 45640},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kel::TextToDate(c.text, c.format), c.value);
  }
}

TEST(DateTime, RejectsImpossibleOrMisshapenDates) {
  const kel::DateTimeFormat dmy;
  // 1900 and 2100 are not leap years, while 2000 is. Year 0000, the wrong separator, and fields
  // with too many or too few digits are refused.
  for (const char* text : {"31/02/2024", "29/02/2023", "29/02/1900", "29/02/2100", "31/04/2024", "00/01/2024",
                           "14/00/2024", "14/13/2024", "14-12-2024", "", "14/12", "14/12/2024/1", "014/12/2024",
                           "14/012/2024", "14/12/202", "14/12/02024", "14/12/0000", " 14/12/2024", "14/12/2024 ",
                           "14/1a/2024", "/12/2024"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(kel::TextToDate(text, dmy), kel::ConversionError);
  }
  // Month first: 14 cannot be a month.
  EXPECT_THROW(kel::TextToDate("14/12/2024", Format(Order::MonthDayYear, '/')), kel::ConversionError);
}

TEST(DateTime, DateTextSurvivesARoundTrip) {
  const kel::DateTimeFormat formats[] = {kel::DateTimeFormat{}, Format(Order::MonthDayYear, '-'),
                                         Format(Order::YearMonthDay, '.')};
  for (const kel::DateTimeFormat& format : formats) {
    // For every format, writing, reading and writing again must give the same text, and reading
    // must give back the exact day count.
    for (double value : {45640.0, 45296.0, 36585.0, 2.0, 73050.0}) {
      const std::string text = kel::DateToText(value, format);
      SCOPED_TRACE(text);
      EXPECT_EQ(kel::DateToText(kel::TextToDate(text, format), format), text);
      EXPECT_EQ(kel::TextToDate(text, format), value);
    }
  }
}

TEST(DateTime, CLocaleGivesDayMonthYearWithSlashAndColon) {
  // The locale name is copied into a std::string because the next setlocale call may overwrite the
  // returned buffer. It is restored right after FromLocale so later tests keep the original
  // LC_TIME.
  const std::string previous = std::setlocale(LC_TIME, nullptr);
  ASSERT_NE(std::setlocale(LC_TIME, "C"), nullptr);
  const kel::DateTimeFormat format = kel::DateTimeFormat::FromLocale();
  std::setlocale(LC_TIME, previous.c_str());
  EXPECT_EQ(format.order, Order::DayMonthYear);
  EXPECT_EQ(format.dateSeparator, '/');
  EXPECT_EQ(format.timeSeparator, ':');
}

}  // namespace
