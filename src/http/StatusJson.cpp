#include "http/StatusJson.h"

#include <charconv>
#include <cmath>
#include <ctime>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "core/Fields.h"
#include "http/Cp1252.h"
#include "protocol/Texts.h"

namespace kel {
namespace json = boost::json;
namespace {

// Day 25569 of the records' day count is 1970-01-01.
constexpr double kUnixEpochDay = 25569.0;

std::string IsoUtc(std::int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::int64_t UnixSeconds(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

// A record's local date and time as UTC text; null for "never".
json::value RecordTime(DateTimeValue local, const StatusContext& context) {
  if (local == 0) return nullptr;
  const auto localSeconds = static_cast<std::int64_t>(std::llround((local - kUnixEpochDay) * 86400.0));
  return json::string(IsoUtc(localSeconds - context.utcOffset.count()));
}

// The float as the client wrote it (48.85, not 48.849998474121094).
double Degrees(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  double shortest = 0;
  std::from_chars(text, end, shortest);
  return shortest;
}

json::string Text(std::string_view cp1252) { return json::string(Cp1252ToUtf8(cp1252)); }

json::array ReportFields(const std::string& line) {
  json::array fields;
  if (line.empty()) return fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = line.find(':', start);
    fields.emplace_back(Text(std::string_view(line).substr(start, colon - start)));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return fields;
}

json::object Pilot(const t_avion& pilot, const StatusContext& context) {
  json::object out;
  out["callsign"] = Text(pilot.callsign);
  out["loginInfo"] = json::array{Text(pilot.loginInfo1), Text(pilot.loginInfo2), Text(pilot.loginInfo3)};
  out["latitude"] = Degrees(pilot.latitude);
  out["longitude"] = Degrees(pilot.longitude);
  out["report"] = ReportFields(pilot.lastReport);
  out["flightPlan"] = pilot.flightPlan.empty() ? json::value(nullptr) : json::value(Text(pilot.flightPlan));
  out["loggedOn"] = RecordTime(pilot.loggedOnAt, context);
  out["lastReport"] = RecordTime(pilot.lastReportAt, context);
  return out;
}

json::object Controller(const t_atc& atc, const StatusContext& context) {
  json::object out;
  out["callsign"] = Text(atc.callsign);
  out["range"] = atc.range;
  out["latitude"] = Degrees(atc.latitude);
  out["longitude"] = Degrees(atc.longitude);
  out["positionFields"] = json::object{
      {"1", Text(atc.posField1)}, {"2", Text(atc.posField2)}, {"4", Text(atc.posField4)}, {"7", atc.posField7}};
  out["loggedOn"] = RecordTime(atc.loggedOnAt, context);
  out["lastReport"] = RecordTime(atc.lastReportAt, context);
  return out;
}

json::value Zulu(const ServerState& state) {
  if (!state.zulu.zuluActive) return json::object{{"active", false}, {"time", nullptr}};
  const double elapsedDays =
      std::chrono::duration<double>(state.clock.Steady() - state.zulu.steadyRef).count() / 86400.0;
  const DateTimeValue zulu = state.zulu.zuluTime + elapsedDays;
  return json::object{{"active", true}, {"time", Text(state.TimeText(zulu - std::floor(zulu)))}};
}

json::object Server(const ServerState& state, const StatusContext& context, std::size_t pilots,
                    std::size_t controllers) {
  const auto started = static_cast<std::int64_t>(
                           std::llround((state.startDate + state.startTime - kUnixEpochDay) * 86400.0)) -
                       context.utcOffset.count();
  const std::int64_t now = UnixSeconds(context.now);
  json::object out;
  out["name"] = texts::kServerName;
  out["title"] = Text(state.serverTitle);
  out["version"] = context.version;
  out["started"] = IsoUtc(started);
  out["uptimeSeconds"] = now - started;
  out["now"] = IsoUtc(now);
  out["zulu"] = Zulu(state);
  out["connections"] = state.net.ConnectionCount();
  out["stations"] = json::object{{"pilots", pilots},
                                 {"controllers", controllers},
                                 {"admin", state.admin.connected ? 1 : 0},
                                 {"ai", state.controlAI.connected ? 1 : 0},
                                 {"meteo", state.meteo.connected ? 1 : 0}};
  return out;
}

}  // namespace

std::string BuildStatusJson(const ServerState& state, const StatusContext& context) {
  json::array pilots;
  for (const t_avion& pilot : state.avions) {
    if (pilot.active) pilots.emplace_back(Pilot(pilot, context));
  }
  json::array controllers;
  for (const t_atc& atc : state.atcs) {
    if (atc.active) controllers.emplace_back(Controller(atc, context));
  }
  json::array metar;
  for (std::size_t i = 0; i < state.metar.size(); ++i) {
    metar.emplace_back(json::object{{"station", Text(state.metar.metarStations[i])}, {"text", Text(state.metar.metarTexts[i])}});
  }
  json::object document;
  document["server"] = Server(state, context, pilots.size(), controllers.size());
  document["pilots"] = std::move(pilots);
  document["controllers"] = std::move(controllers);
  document["metar"] = std::move(metar);
  return json::serialize(document);
}

std::chrono::seconds LocalUtcOffset() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::chrono::seconds(local.tm_gmtoff);
}

}  // namespace kel
