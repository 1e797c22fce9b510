/*
 * Produces the status document as JSON: pilots, then controllers, then the METAR board and a
 * server summary. Helpers turn local records and cluster remote stations into json objects,
 * turning CP1252 texts into UTF-8, floats into their shortest decimal and local record times into
 * ISO UTC text. StatusBuilder appends serialized stations straight onto one string across calls to
 * Step, walking four lists in turn by list_ and next_, and Finish closes the arrays and adds the
 * rest; BuildStatusJson runs the same steps back to back.
 */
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
#include "protocol/RemoteStations.h"
#include "protocol/Texts.h"

namespace kel {
namespace json = boost::json;
namespace {

std::string IsoUtc(std::int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm parts{};
  // gmtime_r converts in UTC into `parts` rather than a shared static buffer; the formatted text
  // is 20 characters, well inside `text`.
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::int64_t UnixSeconds(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

// A record's local date and time as UTC text; null for "never".
json::value RecordTime(DateTimeValue local, LocalTimes& times) {
  // A zero date and time stands for "never".
  if (local == 0) return nullptr;
  return json::string(IsoUtc(times.UtcSeconds(local)));
}

// The float as the client wrote it (48.85, not 48.849998474121094).
double Degrees(float value) {
  // The float's shortest text read back as a double gives the double nearest that decimal, so
  // serialization prints 48.85 instead of the float's exact widened value.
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
    // With no colon left, `colon` is npos and substr takes the rest: "a::b" gives "a", "", "b",
    // and a trailing colon gives a last empty field.
    fields.emplace_back(Text(std::string_view(line).substr(start, colon - start)));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return fields;
}

json::object Pilot(const t_avion& pilot, LocalTimes& times) {
  json::object out;
  out["callsign"] = Text(pilot.callsign);
  out["loginInfo"] = json::array{Text(pilot.loginInfo1), Text(pilot.loginInfo2), Text(pilot.loginInfo3)};
  out["latitude"] = Degrees(pilot.latitude);
  out["longitude"] = Degrees(pilot.longitude);
  out["report"] = ReportFields(pilot.lastReport);
  // An empty flight plan is written as null.
  out["flightPlan"] = pilot.flightPlan.empty() ? json::value(nullptr) : json::value(Text(pilot.flightPlan));
  out["loggedOn"] = RecordTime(pilot.loggedOnAt, times);
  out["lastReport"] = RecordTime(pilot.lastReportAt, times);
  return out;
}

json::object Controller(const t_atc& atc, LocalTimes& times) {
  json::object out;
  out["callsign"] = Text(atc.callsign);
  out["range"] = atc.range;
  out["latitude"] = Degrees(atc.latitude);
  out["longitude"] = Degrees(atc.longitude);
  out["positionFields"] = json::object{
      {"1", Text(atc.posField1)}, {"2", Text(atc.posField2)}, {"4", Text(atc.posField4)}, {"7", atc.posField7}};
  out["loggedOn"] = RecordTime(atc.loggedOnAt, times);
  out["lastReport"] = RecordTime(atc.lastReportAt, times);
  return out;
}

// A remote station's UTC time; null for "never".
json::value RemoteTime(std::int64_t utcMillis) {
  if (utcMillis == 0) return nullptr;
  // Integer division truncates toward zero, so a negative remainder takes one more second off:
  // -1500 ms gives -1 - 1 = -2 s, the second it falls in.
  return json::string(IsoUtc(utcMillis / 1000 - (utcMillis % 1000 < 0 ? 1 : 0)));
}

// The same members as a local record's, and the node that holds the station.
json::object Remote(const RemoteStation& s) {
  json::object out;
  out["callsign"] = Text(s.callsign);
  if (s.kind == StationKind::Pilot) {
    out["loginInfo"] = json::array{Text(s.loginInfo1), Text(s.loginInfo2), Text(s.loginInfo3)};
    out["latitude"] = Degrees(s.latitude);
    out["longitude"] = Degrees(s.longitude);
    out["report"] = ReportFields(s.lastReport);
    out["flightPlan"] = s.flightPlan.empty() ? json::value(nullptr) : json::value(Text(s.flightPlan));
  } else {
    out["range"] = s.range;
    out["latitude"] = Degrees(s.latitude);
    out["longitude"] = Degrees(s.longitude);
    out["positionFields"] = json::object{
        {"1", Text(s.posField1)}, {"2", Text(s.posField2)}, {"4", Text(s.posField4)}, {"7", s.posField7}};
  }
  out["loggedOn"] = RemoteTime(s.loggedOnMs);
  out["lastReport"] = RemoteTime(s.lastReportMs);
  out["node"] = s.node;
  return out;
}

json::value Zulu(const ServerState& state) {
  if (!state.zulu.zuluActive) return json::object{{"active", false}, {"time", nullptr}};
  // The zulu clock runs on from its reference by the steady time elapsed since, counted in days
  // like the stored value.
  const double elapsedDays =
      std::chrono::duration<double>(state.clock.Steady() - state.zulu.steadyRef).count() / 86400.0;
  const DateTimeValue zulu = state.zulu.zuluTime + elapsedDays;
  // Only the fraction of the day is shown: a value of 3.75 gives the time of day of 0.75.
  return json::object{{"active", true}, {"time", Text(state.TimeText(zulu - std::floor(zulu)))}};
}

json::object Server(const ServerState& state, const StatusContext& context, LocalTimes& times, std::size_t pilots,
                    std::size_t controllers) {
  // Start date and time are summed as one local value, then converted to UTC seconds.
  const std::int64_t started = times.UtcSeconds(state.startDate + state.startTime);
  const std::int64_t now = UnixSeconds(context.now);
  json::object out;
  out["name"] = texts::kServerName;
  if (state.cluster) out["node"] = state.cluster->NodeName();
  out["title"] = Text(state.serverTitle);
  out["version"] = context.version;
  out["started"] = IsoUtc(started);
  // Uptime runs to the document's finish time, not to when its build began.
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

json::array Metar(const MetarBoard& board) {
  json::array metar;
  for (std::size_t i = 0; i < board.size(); ++i) {
    metar.emplace_back(json::object{{"station", Text(board.metarStations[i])}, {"text", Text(board.metarTexts[i])}});
  }
  return metar;
}

}  // namespace

StatusBuilder::StatusBuilder(const ServerState& state, std::size_t expectedBytes) : state_(state) {
  if (state.cluster) {
    node_ = state.cluster->NodeName();
    // The remote lists are taken once here, so remote stations appear as they were when the build
    // began.
    remotePilots_ = state.cluster->RemoteStations(StationKind::Pilot);
    remoteControllers_ = state.cluster->RemoteStations(StationKind::Atc);
  }
  out_.reserve(expectedBytes);
  out_ += "{\"pilots\":[";
}

template <typename Table, typename Write>
std::size_t StatusBuilder::WriteSome(const Table& table, std::size_t& count, std::size_t budget, Write write) {
  std::size_t written = 0;
  // At most sixteen records are visited per station of budget, so a table of mostly inactive
  // records cannot hold one step long: a budget of 256 looks at 4096 records at most. next_
  // advances on skipped records too.
  for (std::size_t visits = 16 * budget; written < budget && visits > 0 && next_ < table.size(); --visits, ++next_) {
    if (!table[next_].active) continue;
    // `count` is shared by the local and remote list of one kind, so every station but the first
    // of its array gets a comma.
    if (count++ > 0) out_ += ',';
    out_ += json::serialize(write(table[next_]));
    ++written;
  }
  return written;
}

// Every station of the list is live: its node listed it after the bucket said so.
std::size_t StatusBuilder::WriteRemote(const RemoteList& list, std::size_t& count, std::size_t budget) {
  std::size_t written = 0;
  // No active check: every station listed is live.
  for (; written < budget && next_ < list.size(); ++written, ++next_) {
    if (count++ > 0) out_ += ',';
    out_ += json::serialize(Remote(*list[next_]));
  }
  return written;
}

void StatusBuilder::Next() {
  // list_ runs 0 to 3; entering list 2, local controllers, closes the pilots array and opens the
  // controllers one, while between the two pilot lists nothing is written.
  if (++list_ == 2) out_ += "],\"controllers\":[";
  next_ = 0;
}

// The budget shrinks by each list's written count, and a finished list hands what is left to the
// next; a list not finished, including one whose visit cap ran out, returns false with list_ and
// next_ kept for the next call.
bool StatusBuilder::Step(std::size_t stations) {
  const auto tagged = [this](json::object station) {
    // Only in a cluster does a local station carry this node's name.
    if (!node_.empty()) station["node"] = node_;
    return station;
  };
  if (list_ == 0) {
    stations -= WriteSome(state_.avions, pilots_, stations, [&](const t_avion& p) { return tagged(Pilot(p, times_)); });
    if (next_ < state_.avions.size()) return false;
    Next();
  }
  if (list_ == 1) {
    stations -= WriteRemote(remotePilots_, pilots_, stations);
    if (next_ < remotePilots_.size()) return false;
    Next();
  }
  if (list_ == 2) {
    stations -= WriteSome(state_.atcs, controllers_, stations,
                          [&](const t_atc& a) { return tagged(Controller(a, times_)); });
    if (next_ < state_.atcs.size()) return false;
    Next();
  }
  // The last list, remote controllers; once its end is reached Step returns true, and further
  // calls write nothing and return true again.
  WriteRemote(remoteControllers_, controllers_, stations);
  return next_ >= remoteControllers_.size();
}

std::string StatusBuilder::Finish(const StatusContext& context) {
  // Closes the controllers array that Next opened.
  out_ += "],\"metar\":";
  out_ += json::serialize(Metar(state_.metar));
  out_ += ",\"server\":";
  // The counts written, local and remote, become the server's station figures.
  out_ += json::serialize(Server(state_, context, times_, pilots_, controllers_));
  out_ += '}';
  return std::move(out_);
}

std::string BuildStatusJson(const ServerState& state, const StatusContext& context) {
  StatusBuilder builder(state);
  // Steps run back to back with no turn of the loop between them.
  while (!builder.Step(256)) {
  }
  return builder.Finish(context);
}

}  // namespace kel
