/*
 * Keeps reports in two parallel vectors indexed together: stations and their texts. Every change
 * goes through Find, so a station appears only once, ignoring case.
 */
#include "weather/MetarBoard.h"

#include "core/TextCase.h"

namespace kel {

std::optional<std::size_t> MetarBoard::Find(std::string_view station) const {
  for (std::size_t i = 0; i < metarStations.size(); ++i) {
    if (EqualsIgnoringCase(metarStations[i], station)) return i;
  }
  return std::nullopt;
}

bool MetarBoard::Store(const std::string& text) {
  // The station is the first four characters, e.g. "LFPG 121030Z ..." gives "LFPG".
  const std::string station = text.substr(0, 4);
  if (const auto i = Find(station)) {
    metarTexts[*i] = text;
    return false;
  }
  metarStations.push_back(station);
  metarTexts.push_back(text);
  return true;
}

bool MetarBoard::Delete(std::string_view station) {
  const auto i = Find(station);
  if (!i) return false;
  // Erases the same index from both vectors to keep them parallel.
  metarStations.erase(metarStations.begin() + static_cast<std::ptrdiff_t>(*i));
  metarTexts.erase(metarTexts.begin() + static_cast<std::ptrdiff_t>(*i));
  return true;
}

void MetarBoard::Clear() {
  metarStations.clear();
  metarTexts.clear();
}

}  // namespace kel
