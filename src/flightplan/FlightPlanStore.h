#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/DateTime.h"

namespace kel {

/// The stored flight plans: three parallel lists in order of first filing. Lookups by callsign
/// ignore letter case and take the first match; the stored callsign keeps its first spelling.
struct FlightPlanStore {
  std::vector<std::string> fpCallsigns;
  std::vector<std::string> fpTexts;
  std::vector<std::string> fpDates;

  std::size_t size() const { return fpCallsigns.size(); }
  /// The first entry whose callsign equals this one ignoring case.
  std::optional<std::size_t> Find(std::string_view callsign) const;
  /// Replaces the plan of a stored callsign in place, or appends a new entry.
  void File(const std::string& callsign, const std::string& plan);
  /// Appends an entry as it is (loading keeps duplicates).
  void Append(const std::string& callsign, const std::string& plan);
  /// Removes entry i from all three lists.
  void Delete(std::size_t i);
};

/// The date of a plan text: its element 4 when split on ":", or empty when it has fewer.
std::string FlightPlanDate(std::string_view planText);

/// Loads the file into the store, or creates it empty when absent; throws FileError.
void LoadFlightPlanFile(FlightPlanStore& store, const std::string& path);
/// Replaces the file atomically: callsign, TAB, plan, CR LF per entry; when it returns, the file
/// on disk holds the whole store (a filing is acknowledged on that). Throws FileError.
void SaveFlightPlanFile(const FlightPlanStore& store, const std::string& path);

/// Whether the daily purge drops a plan of this date text: it does not parse or lies before `today`.
bool Outdated(const std::string& date, DateTimeValue today, const DateTimeFormat& format);
/// Drops every entry whose date does not parse or lies before `today`; keeps the order.
void PurgeFlightPlans(FlightPlanStore& store, DateTimeValue today, const DateTimeFormat& format);

}  // namespace kel
