#pragma once

#include <cstdint>

namespace kel {

/// Identifies one client connection for its whole life; 0 means "no connection".
using Handle = std::int32_t;

inline constexpr Handle kNoHandle = 0;

}  // namespace kel
