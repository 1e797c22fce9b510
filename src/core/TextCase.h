#pragma once

#include <string_view>

namespace kel {

/// The lower-case form of a single-byte (Windows-1252) letter; other bytes are unchanged.
inline char FoldCase(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 'A' && u <= 'Z') return static_cast<char>(u + 32);
  // Accented capitals À..Þ (but not ×) sit 32 below their small letters.
  if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return static_cast<char>(u + 32);
  // Š, Œ, Ž sit 16 below š, œ, ž; Ÿ pairs with ÿ.
  if (u == 0x8A || u == 0x8C || u == 0x8E) return static_cast<char>(u + 16);
  if (u == 0x9F) return static_cast<char>(0xFF);
  return c;
}

/// Whether two texts are equal when letter case is ignored.
inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

}  // namespace kel
