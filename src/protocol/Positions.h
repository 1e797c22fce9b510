#pragma once

#include <cstdint>
#include <string_view>

namespace kel {

/// Degrees to radians as every distance is computed: pi (extended precision) times the degrees,
/// then divided by 180.
long double Radians(long double degrees);

/// Great-circle distance in whole nautical miles (sphere of radius 3443 nm), halves to even.
/// Computed in extended precision; symmetric in its two points.
std::int32_t DistanceNm(float lat1, float lon1, float lat2, float lon2);

/// A latitude or longitude: a decimal number with "." whatever the locale. A text that is not a
/// whole number still gives the value of its longest leading number (0 if none); a magnitude
/// beyond single precision throws ConversionError.
float ParseCoordinate(std::string_view text);

}  // namespace kel
