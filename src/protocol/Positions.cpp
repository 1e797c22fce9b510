#include "protocol/Positions.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "core/Errors.h"
#include "core/StrictInt.h"
#include "protocol/Handlers.h"

namespace kel {
namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;
constexpr long double kEarthRadiusNm = 3443.0L;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t SkipDigits(std::string_view text, std::size_t at) {
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at;
}

// The length of the longest leading text that reads as a decimal number.
std::size_t NumberPrefix(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  const std::size_t digitsStart = at;
  at = SkipDigits(text, at);
  bool digits = at > digitsStart;
  if (at < text.size() && text[at] == '.') {
    const std::size_t fraction = SkipDigits(text, at + 1);
    if (fraction > at + 1 || digits) {
      digits = digits || fraction > at + 1;
      at = fraction;
    }
  }
  if (!digits) return 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    std::size_t exponent = at + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    const std::size_t end = SkipDigits(text, exponent);
    if (end > exponent) at = end;
  }
  return at;
}

locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

// Runs its action when the scope ends, also when a field fails half way: the relay index must
// keep the record's position whatever was stored.
template <typename Action>
class AtScopeEnd {
 public:
  explicit AtScopeEnd(Action action) : action_(std::move(action)) {}
  ~AtScopeEnd() { action_(); }
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;

 private:
  Action action_;
};

// A field that is one plain decimal number and nothing else, the usual case: std::from_chars
// rounds as strtof does, and, with no blank, plus sign, "inf" or "nan" in front, reads exactly
// the numbers NumberPrefix accepts.
bool ParsePlainNumber(std::string_view text, float& value) {
  const std::size_t start = text.starts_with('-') ? 1 : 0;
  if (start >= text.size() || !(IsDigit(text[start]) || text[start] == '.')) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

long double Radians(long double degrees) { return (kPi * degrees) / 180.0L; }

std::int32_t DistanceNm(float lat1, float lon1, float lat2, float lon2) {
  const long double a1 = Radians(lat1);
  const long double a2 = Radians(lat2);
  const long double dl = Radians(static_cast<long double>(lon1) - static_cast<long double>(lon2));
  long double c = cosl(a1) * cosl(a2);
  c = c * cosl(dl);
  c = c + sinl(a1) * sinl(a2);
  // Rounding can push the sum just past ±1 for equal or opposite points.
  c = std::clamp(c, -1.0L, 1.0L);
  const long double sigma = atan2l(sqrtl(1.0L - c * c), c);
  return static_cast<std::int32_t>(nearbyintl(sigma * kEarthRadiusNm));
}

float ParseCoordinate(std::string_view text) {
  float value = 0;
  if (ParsePlainNumber(text, value)) return value;
  const std::size_t length = NumberPrefix(text);
  if (length == 0) return 0.0f;
  // std::from_chars rounds as strtof does, several times faster and without a copy; it takes
  // neither blanks nor a plus sign, which change nothing in the value.
  std::string_view number = text.substr(0, length);
  number.remove_prefix(std::min(number.find_first_not_of(" \t"), number.size()));
  if (number.starts_with('+')) number.remove_prefix(1);
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc() && end == number.data() + number.size()) return value;
  // Past the float range either way: the C library tells an overflow from an underflow.
  value = strtof_l(std::string(text.substr(0, length)).c_str(), nullptr, CLocale());
  if (std::isinf(value)) throw ConversionError("'" + std::string(text) + "' is out of range");
  return value;
}

Dispatch PilotPosition(ServerState& s, const Packet& p, StationIndex pilotIndex) {
  const std::string& field10 = p.Field(10);
  t_avion& pilot = s.avions[*pilotIndex];
  {
    const AtScopeEnd update([&] { s.relay.SetPilot(*pilotIndex, pilot.latitude, pilot.longitude); });
    pilot.posField2 = p.Field(2);
    pilot.latitude = ParseCoordinate(p.Field(4));
    pilot.longitude = ParseCoordinate(p.Field(5));
  }
  pilot.posField10 = field10;
  const DateTimeValue now = s.clock.Now();
  pilot.lastSeen = now - std::floor(now);
  pilot.lastReportAt = now;
  pilot.lastSeenSteady = s.clock.Steady();
  ++s.counters.reportsReceived;
  const std::string_view line = p.Line();
  pilot.lastReport.assign(line);
  // Each controller within twice its own range, in table order.
  s.relay.ControllersReaching(*pilotIndex, s.recipients);
  s.RelayToActive(s.atcs, s.recipients, line);
  if (s.cluster) s.cluster->PilotReported(*pilotIndex, line);
  return Dispatch::Continue;
}

Dispatch AtcPosition(ServerState& s, const Packet& p, StationIndex atcIndex) {
  // Every field the report stores must be there before anything is stored.
  if (!p.HasField(7)) throw PacketError("a controller report without its field 7");
  t_atc& atc = s.atcs[*atcIndex];
  {
    const AtScopeEnd update([&] { s.relay.SetAtc(*atcIndex, atc.latitude, atc.longitude, atc.range); });
    atc.posField1 = p.Field(1);
    atc.posField2 = p.Field(2);
    atc.range = StrToIntStrict(p.Field(3));
    atc.posField4 = p.Field(4);
    atc.latitude = ParseCoordinate(p.Field(5));
    atc.longitude = ParseCoordinate(p.Field(6));
  }
  atc.posField7 = StrToIntStrict(p.Field(7));
  const DateTimeValue now = s.clock.Now();
  atc.lastSeen = now - std::floor(now);
  atc.lastReportAt = now;
  ++s.counters.reportsReceived;
  atc.lastSeenSteady = s.clock.Steady();
  const std::string_view line = p.Line();
  // Pilots, then the other controllers, within twice the reporting controller's range.
  s.relay.PilotsWithin(*atcIndex, s.recipients);
  s.RelayToActive(s.avions, s.recipients, line);
  s.relay.ControllersWithin(*atcIndex, s.recipients);
  s.RelayToActive(s.atcs, s.recipients, line);
  if (s.cluster) s.cluster->AtcReported(*atcIndex, line);
  return Dispatch::Continue;
}

}  // namespace kel
