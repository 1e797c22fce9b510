#pragma once

#include <string>
#include <string_view>

namespace kel {

/// Date and time values count days since 30/12/1899; the fraction is the time of day (0.5 is noon).
using DateTimeValue = double;

/// How dates and times are written as text, taken from the environment's locale.
struct DateTimeFormat {
  enum class Order { DayMonthYear, MonthDayYear, YearMonthDay };
  Order order = Order::DayMonthYear;
  char dateSeparator = '/';
  char timeSeparator = ':';

  /// The LC_TIME formats of the C library's current locale; day/month/year with "/" in C/POSIX.
  static DateTimeFormat FromLocale();
};

/// Day count of a calendar date; the caller guarantees a valid date.
DateTimeValue EncodeDate(int year, int month, int day);
/// Calendar date of a value's whole days.
void DecodeDate(DateTimeValue value, int& year, int& month, int& day);
/// Fraction of a day for a time of day.
DateTimeValue EncodeTime(int hour, int minute, int second, int millisecond = 0);

/// The short date text, e.g. "14/12/2024" (day and month two digits, year four).
std::string DateToText(DateTimeValue value, const DateTimeFormat& format);
/// The long time text of the value's time of day, e.g. "09:30:05"; whole days are ignored.
std::string TimeToText(DateTimeValue value, const DateTimeFormat& format);
/// Parses a short date text in the format's order; throws ConversionError.
DateTimeValue TextToDate(std::string_view text, const DateTimeFormat& format);
/// Parses "h:mm" or "h:mm:ss"; throws ConversionError.
DateTimeValue TextToTime(std::string_view text, const DateTimeFormat& format);

}  // namespace kel
