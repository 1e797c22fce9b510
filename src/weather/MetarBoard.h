#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

/// Current METAR reports, at most one per station (ignoring case), in order of first addition.
struct MetarBoard {
  std::vector<std::string> metarStations;
  std::vector<std::string> metarTexts;

  std::size_t size() const { return metarTexts.size(); }
  /// The entry of the station, ignoring case.
  std::optional<std::size_t> Find(std::string_view station) const;
  /// Stores a report under its first four characters; true when the station is new.
  bool Store(const std::string& text);
  /// Deletes the station's entry; true when it was on the board.
  bool Delete(std::string_view station);
  void Clear();
};

}  // namespace kel
