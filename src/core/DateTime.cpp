/*
 * Converts calendar dates and times of day to and from day-count values, and those values to and
 * from text in a format taken from the locale. Dates go through a day count that starts on 1 March
 * of year 0, shifted by kEpochShift; times are milliseconds divided by the milliseconds of a day.
 * Parsing splits text into digit runs with SplitNumbers, maps them by the format's order, checks
 * the ranges, and throws ConversionError through Fail on any mismatch.
 */
#include "core/DateTime.h"

#include <langinfo.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/Errors.h"

namespace kel {
namespace {

constexpr long long kMsPerDay = 86400000LL;
// Day number of 30/12/1899 counted from 01/03/0000, so that day 0 of our values is that date.
constexpr long long kEpochShift = 693899;

// Years start in March here, so the leap day is the last day of its year. January and February
// count toward the year before, which keeps doy between 0 (1 March) and 365. Eras are 400-year
// cycles of 146097 days, and the floor division puts negative years in the right cycle.
long long DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe;
}

// Reverses DaysFromCivil. It splits z into 400-year cycles, finds the year and the day within the
// March-based year, then maps months back to 1..12 and adds one to the year for January and
// February.
void CivilFromDays(long long z, int& y, int& m, int& d) {
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// For example, Fail("31/02/2024", "date") throws with the message "'31/02/2024' is not a valid
// date".
[[noreturn]] void Fail(std::string_view text, const char* what) {
  throw ConversionError("'" + std::string(text) + "' is not a valid " + what);
}

struct Number {
  int value;
  std::size_t digits;
};

// Splits on `separator` into runs of 1..maxDigits decimal digits; false on anything else.
bool SplitNumbers(std::string_view text, char separator, std::size_t maxDigits, std::vector<Number>& out) {
  out.clear();
  std::size_t pos = 0;
  while (true) {
    std::size_t digits = 0;
    int value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + (text[pos] - '0');
      ++pos;
      // Fails as soon as a run is longer than maxDigits, so value cannot overflow. With 4,
      // "1/2/2024" gives (1,1) (2,1) (2024,4), while "1//2" and "1/2/" fail on their empty run.
      if (++digits > maxDigits) return false;
    }
    if (digits == 0) return false;
    out.push_back({value, digits});
    if (pos == text.size()) return true;
    if (text[pos] != separator) return false;
    ++pos;
  }
}

std::string TwoDigits(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

}  // namespace

DateTimeFormat DateTimeFormat::FromLocale() {
  DateTimeFormat format;
  const char* name = std::setlocale(LC_TIME, nullptr);
  const std::string locale = name == nullptr ? "C" : name;
  // C and POSIX locales keep the defaults: day/month/year with '/' and ':'.
  if (locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return format;
  std::string dateFormat = nl_langinfo(D_FMT);
  // %D and %F are shorthands, expanded here so their field order and separator can be read.
  if (dateFormat == "%D") dateFormat = "%m/%d/%y";
  if (dateFormat == "%F") dateFormat = "%Y-%m-%d";
  std::string order;
  for (std::size_t i = 0; i + 1 < dateFormat.size(); ++i) {
    if (dateFormat[i] != '%') continue;
    char c = dateFormat[++i];
    if (c == '-' || c == '_' || c == '0') {
      if (i + 1 >= dateFormat.size()) break;
      c = dateFormat[++i];
    }
    if (c == 'd' || c == 'e') order += 'd';
    if (c == 'm') order += 'm';
    if (c == 'y' || c == 'Y') order += 'y';
    // The separator is the character right after the first field letter. For example, "%d.%m.%Y"
    // gives the order "dmy" and the separator '.'.
    if (order.size() == 1 && i + 1 < dateFormat.size() && dateFormat[i + 1] != '%') {
      format.dateSeparator = dateFormat[i + 1];
    }
  }
  // Any other order, including an incomplete one, keeps DayMonthYear.
  if (order == "mdy") format.order = Order::MonthDayYear;
  if (order == "ymd") format.order = Order::YearMonthDay;
  const std::string timeFormat = nl_langinfo(T_FMT);
  const std::size_t hour = timeFormat.find("%H");
  // Only a format with %H yields a separator, the character right after it when that is not
  // another directive; any other format keeps ':'.
  if (hour != std::string::npos && hour + 2 < timeFormat.size() && timeFormat[hour + 2] != '%') {
    format.timeSeparator = timeFormat[hour + 2];
  }
  return format;
}

DateTimeValue EncodeDate(int year, int month, int day) {
  return static_cast<double>(DaysFromCivil(year, month, day) - kEpochShift);
}

void DecodeDate(DateTimeValue value, int& year, int& month, int& day) {
  CivilFromDays(static_cast<long long>(std::floor(value)) + kEpochShift, year, month, day);
}

DateTimeValue EncodeTime(int hour, int minute, int second, int millisecond) {
  const long long ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
  return static_cast<double>(ms) / kMsPerDay;
}

std::string DateToText(DateTimeValue value, const DateTimeFormat& format) {
  int y = 0, m = 0, d = 0;
  DecodeDate(value, y, m, d);
  char year[16];
  std::snprintf(year, sizeof year, "%04d", y);
  const char s = format.dateSeparator;
  switch (format.order) {
    case DateTimeFormat::Order::MonthDayYear: return TwoDigits(m) + s + TwoDigits(d) + s + year;
    // year is a char array, so the parentheses make the first + a string concatenation and not
    // pointer arithmetic.
    case DateTimeFormat::Order::YearMonthDay: return year + (s + TwoDigits(m)) + s + TwoDigits(d);
    case DateTimeFormat::Order::DayMonthYear: break;
  }
  return TwoDigits(d) + s + TwoDigits(m) + s + year;
}

std::string TimeToText(DateTimeValue value, const DateTimeFormat& format) {
  const double fraction = value - std::floor(value);
  // For a fraction just under 1, llround can reach a full day; the modulo turns that into
  // 00:00:00. Noon is 43200000 / 86400000 = 0.5.
  long long ms = std::llround(fraction * kMsPerDay) % kMsPerDay;
  // Seconds are truncated, not rounded, so a time never shows a second it has not reached.
  const long long seconds = ms / 1000;
  const char s = format.timeSeparator;
  return TwoDigits(static_cast<int>(seconds / 3600)) + s + TwoDigits(static_cast<int>(seconds / 60 % 60)) + s +
         TwoDigits(static_cast<int>(seconds % 60));
}

DateTimeValue TextToDate(std::string_view text, const DateTimeFormat& format) {
  std::vector<Number> parts;
  // Exactly three runs of at most four digits each; the digit count of each run is checked just
  // below.
  if (!SplitNumbers(text, format.dateSeparator, 4, parts) || parts.size() != 3) Fail(text, "date");
  Number d{}, m{}, y{};
  switch (format.order) {
    case DateTimeFormat::Order::DayMonthYear: d = parts[0], m = parts[1], y = parts[2]; break;
    case DateTimeFormat::Order::MonthDayYear: m = parts[0], d = parts[1], y = parts[2]; break;
    case DateTimeFormat::Order::YearMonthDay: y = parts[0], m = parts[1], d = parts[2]; break;
  }
  // Day and month take one or two digits; the year four, or two meaning 20yy.
  if (d.digits > 2 || m.digits > 2 || (y.digits != 4 && y.digits != 2)) Fail(text, "date");
  // For example, "14/12/24" gives the year 2024. A four-digit year of 0000 gives 0 and is refused
  // below.
  const int year = y.digits == 2 ? 2000 + y.value : y.value;
  // DaysInMonth applies the leap rule, so 29/02/2023 fails and 29/02/2024 passes.
  if (m.value < 1 || m.value > 12 || year < 1 || d.value < 1 || d.value > DaysInMonth(year, m.value)) {
    Fail(text, "date");
  }
  return EncodeDate(year, m.value, d.value);
}

DateTimeValue TextToTime(std::string_view text, const DateTimeFormat& format) {
  std::vector<Number> parts;
  if (!SplitNumbers(text, format.timeSeparator, 2, parts) || parts.size() < 2 || parts.size() > 3) {
    Fail(text, "time");
  }
  const int second = parts.size() == 3 ? parts[2].value : 0;
  // No lower bound is needed, because SplitNumbers admits only digits. For example, "9:30" gives
  // 9:30:00.
  if (parts[0].value > 23 || parts[1].value > 59 || second > 59) Fail(text, "time");
  return EncodeTime(parts[0].value, parts[1].value, second);
}

}  // namespace kel
