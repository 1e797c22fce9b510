#pragma once

#include <string>
#include <string_view>

namespace kel {

/// The UTF-8 form of a Windows-1252 text (the protocol's single-byte texts). The five bytes that
/// Windows-1252 leaves undefined map to the control characters of the same number, as browsers do.
std::string Cp1252ToUtf8(std::string_view text);

}  // namespace kel
