#pragma once

#include <cstdint>
#include <string_view>

namespace kel {

/// Converts a decimal or "$"/"x"/"0x" hexadecimal text to a 32-bit integer; throws ConversionError.
std::int32_t StrToIntStrict(std::string_view text);

}  // namespace kel
