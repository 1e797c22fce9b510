/*
 * Keeps flight plans in three index-aligned lists (callsign, plan text, the date taken from the
 * plan) that every mutator changes together. It moves them to and from a file of one "callsign TAB
 * plan" line per entry. Loading appends to whatever the store already holds, and saving rewrites
 * the whole file.
 */
#include "flightplan/FlightPlanStore.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include "core/Errors.h"
#include "core/Fields.h"
#include "core/TextCase.h"
#include "core/TextFile.h"

namespace kel {

std::optional<std::size_t> FlightPlanStore::Find(std::string_view callsign) const {
  for (std::size_t i = 0; i < fpCallsigns.size(); ++i) {
    if (EqualsIgnoringCase(fpCallsigns[i], callsign)) return i;
  }
  return std::nullopt;
}

void FlightPlanStore::File(const std::string& callsign, const std::string& plan) {
  // Refiling keeps the stored callsign's spelling and position; only the text and date change.
  if (const auto i = Find(callsign)) {
    fpTexts[*i] = plan;
    fpDates[*i] = FlightPlanDate(plan);
    return;
  }
  Append(callsign, plan);
}

void FlightPlanStore::Append(const std::string& callsign, const std::string& plan) {
  fpCallsigns.push_back(callsign);
  fpTexts.push_back(plan);
  fpDates.push_back(FlightPlanDate(plan));
}

void FlightPlanStore::Delete(std::size_t i) {
  fpCallsigns.erase(fpCallsigns.begin() + static_cast<std::ptrdiff_t>(i));
  fpTexts.erase(fpTexts.begin() + static_cast<std::ptrdiff_t>(i));
  fpDates.erase(fpDates.begin() + static_cast<std::ptrdiff_t>(i));
}

std::string FlightPlanDate(std::string_view planText) {
  t_tranches elements;
  SplitFields(':', planText, elements);
  return elements.size() > 4 ? elements[4] : std::string();
}

void LoadFlightPlanFile(FlightPlanStore& store, const std::string& path) {
  if (!FileExists(path)) {
    WriteLinesToFile({}, path);
    return;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileError("cannot read " + path);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw FileError("cannot read " + path);
  // Lines end in CR LF; a plan may hold a lone LF that came in a packet, which is not a line end.
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find("\r\n", start);
    const std::size_t next = end == std::string::npos ? content.size() : end + 2;
    // A last line without CR LF is still loaded; a file ending in CR LF yields no empty entry,
    // since the loop stops when start reaches the end.
    if (end == std::string::npos) end = content.size();
    const std::string_view line(content.data() + start, end - start);
    const std::size_t tab = line.find('\t');
    // A line with no TAB becomes an entry with an empty callsign and the whole line as its plan.
    if (tab == std::string_view::npos) {
      store.Append(std::string(), std::string(line));
    } else {
      store.Append(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
    }
    start = next;
  }
}

void SaveFlightPlanFile(const FlightPlanStore& store, const std::string& path) {
  std::vector<std::string> lines;
  lines.reserve(store.size());
  for (std::size_t i = 0; i < store.size(); ++i) lines.push_back(store.fpCallsigns[i] + '\t' + store.fpTexts[i]);
  WriteLinesToFile(lines, path);
}

bool Outdated(const std::string& date, DateTimeValue today, const DateTimeFormat& format) {
  try {
    // Flooring drops the time of day, so a plan dated today survives all day and is dropped from
    // the next day on. A date that fails to parse, including an empty one, throws and counts as
    // outdated.
    return std::floor(today) > TextToDate(date, format);
  } catch (const std::exception&) {
    return true;
  }
}

void PurgeFlightPlans(FlightPlanStore& store, DateTimeValue today, const DateTimeFormat& format) {
  // Deleting while going forward keeps the survivors' order, as restarting the scan would.
  std::size_t i = 0;
  while (i < store.size()) {
    if (Outdated(store.fpDates[i], today, format)) {
      // i is not advanced, because the next entry has moved into slot i.
      store.Delete(i);
    } else {
      ++i;
    }
  }
}

}  // namespace kel
