/*
 * Builds and reads the text lines the load tool exchanges with the server: login lines, pilot and
 * controller position reports that carry a "<seq>-<ns>" tag, single fields of colon-separated
 * lines, and the server's welcome line. Report lines are written into a caller-owned fixed buffer
 * and returned as views into it, so each view stays valid only until that buffer is written again.
 */
#include "Wire.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace kel::load {
namespace {

constexpr char kWelcomeTail[] =
    ":KEL-MORANT connexion accept\xE9"
    "e";

// An empty text returns true with value 0, so ParseTag refuses empty parts before calling this.
bool ReadDigits(std::string_view text, std::uint64_t& value) {
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

std::string_view FieldOf(std::string_view line, std::size_t index) {
  std::size_t start = 0;
  // Skips `index` colons: for "a:b:c" and index 1, start moves to 2 and the field runs to the next
  // colon, giving "b"; the last field runs to the end of the line.
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t colon = line.find(':', start);
    if (colon == std::string_view::npos) return {};
    start = colon + 1;
  }
  const std::size_t end = line.find(':', start);
  return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

bool ParseTag(std::string_view tag, std::uint64_t& seq, std::int64_t& scheduled) {
  const std::size_t dash = tag.find('-');
  // Refuses a tag with no dash, or with the dash first or last: "12-" and "-5" fail, while
  // "12-5000" gives seq 12 and scheduled 5000.
  if (dash == std::string_view::npos || dash == 0 || dash + 1 >= tag.size()) return false;
  std::uint64_t when = 0;
  if (!ReadDigits(tag.substr(0, dash), seq) || !ReadDigits(tag.substr(dash + 1), when)) return false;
  scheduled = static_cast<std::int64_t>(when);
  return true;
}

bool IsWelcome(std::string_view line, std::string_view callsign) {
  // "#TMserver:" is 10 characters, so the exact length fixes the callsign right after it and the
  // tail at the end; a line with any extra text is refused.
  return line.size() == 10 + callsign.size() + std::strlen(kWelcomeTail) && line.starts_with("#TMserver:") &&
         line.substr(10, callsign.size()) == callsign && line.ends_with(kWelcomeTail);
}

std::string LoginLine(const Station& s, bool isAtc, const std::string& password) {
  if (isAtc) return "#AA" + s.callsign + ":KEL-MORANT:kel_load:1:" + password + "\r\n";
  return "#AP" + s.callsign + ":SERVER:KEL-MORANT:" + password + ":1:9:kel_load\r\n";
}

std::string_view PilotReportLine(LineBuffer& out, const Station& p, std::uint64_t seq, std::int64_t scheduled) {
  // The squawk is reduced modulo 4096 and printed in octal, so it always fits four octal digits: a
  // stored 2560 prints as "5000".
  const int n = std::snprintf(out, sizeof out, "@N:%s:%04o:1:%s:%s:%u:%u:4290772992:0:0:%" PRIu64 "-%" PRId64 "\r\n",
                              p.callsign.c_str(), p.squawk % 4096, p.clat.text, p.clon.text, p.altitude, p.speed, seq,
                              scheduled);
  return {out, static_cast<std::size_t>(n)};
}

std::string_view AtcReportLine(LineBuffer& out, const Station& a, std::uint64_t seq, std::int64_t scheduled) {
  const int n = std::snprintf(out, sizeof out, "%%%s:%s:%" PRIu64 "-%" PRId64 ":%d:5:%s:%s:0\r\n", a.callsign.c_str(),
                              a.frequency.c_str(), seq, scheduled, a.range, a.clat.text, a.clon.text);
  return {out, static_cast<std::size_t>(n)};
}

}  // namespace kel::load
