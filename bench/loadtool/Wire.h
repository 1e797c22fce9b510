#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Placement.h"

namespace kel::load {

/// Room for any line the tool sends.
using LineBuffer = char[256];

/// Field `index` (from 0) of a colon-separated line; empty when the line has fewer fields.
std::string_view FieldOf(std::string_view line, std::size_t index);
/// Reads the "<seq>-<scheduled ns>" tag the tool writes into every report; false if malformed.
bool ParseTag(std::string_view tag, std::uint64_t& seq, std::int64_t& scheduled);
/// Whether `line` is one of the server's welcome lines to `callsign`.
bool IsWelcome(std::string_view line, std::string_view callsign);
/// The login line of a controller or a pilot (a controller is then welcomed twice, a pilot once).
std::string LoginLine(const Station& s, bool isAtc, const std::string& password);
/// A pilot's position report carrying its tag in field 11; the text lives in `out`.
std::string_view PilotReportLine(LineBuffer& out, const Station& p, std::uint64_t seq, std::int64_t scheduled);
/// A controller's position report carrying its tag in field 2; the text lives in `out`.
std::string_view AtcReportLine(LineBuffer& out, const Station& a, std::uint64_t seq, std::int64_t scheduled);

}  // namespace kel::load
