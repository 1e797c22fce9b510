// Parsing dates and times: no crash, and whatever parses comes back the same through its text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/DateTime.h"
#include "core/Errors.h"
#include "core/StrictInt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using Order = kel::DateTimeFormat::Order;
  // Tries three orders with three separators each, nine formats in all, so each input is parsed
  // every way it could be.
  for (Order order : {Order::DayMonthYear, Order::MonthDayYear, Order::YearMonthDay}) {
    for (char separator : {'/', '.', '-'}) {
      const kel::DateTimeFormat format{order, separator, ':'};
      try {
        const kel::DateTimeValue date = kel::TextToDate(text, format);
        // Whatever parses as a date must come back as the same value after formatting and parsing
        // again.
        if (kel::TextToDate(kel::DateToText(date, format), format) != date) std::abort();
      } catch (const kel::ConversionError&) {
      }
      try {
        const kel::DateTimeValue time = kel::TextToTime(text, format);
        // A time is a fraction of a day, so any parsed value must lie in [0, 1).
        if (time < 0 || time >= 1) std::abort();
        if (kel::TextToTime(kel::TimeToText(time, format), format) != time) std::abort();
      } catch (const kel::ConversionError&) {
      }
    }
  }
  try {
    // Only a crash counts here; the result is discarded.
    kel::StrToIntStrict(text);
  } catch (const kel::ConversionError&) {
  }
  return 0;
}
