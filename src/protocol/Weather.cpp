/*
 * Carries out METAR and zulu-clock commands on ServerState and decides who hears of each change. A
 * local command changes the MetarBoard or ZuluClock, tells the local clients through the Tell
 * helpers, and then passes the change to the cluster bus if there is one. Changes arriving from
 * other nodes go through ApplyRemoteWeather, which reuses the same Tell helpers but never calls
 * Share, so a remote change is not sent back out. AdvanceZulu runs on each tick and keeps the
 * window label and the administrator in step with the running clock.
 */
#include "protocol/Weather.h"

#include "protocol/AdminFeed.h"
#include "protocol/ClusterInbound.h"
#include "protocol/Handlers.h"

namespace kel {
namespace {

// Formats the clock's current value with the server's time format.
std::string ZuluText(const ServerState& s) { return s.TimeText(s.zulu.zuluTime); }

// A standalone server has no cluster, so nothing is shared. The time is meaningful only for
// SetZulu; other kinds leave it at 0.
void Share(ServerState& s, WeatherOp::Kind kind, std::string text, DateTimeValue time = 0) {
  if (s.cluster) s.cluster->WeatherChanged(WeatherOp{kind, std::move(text), time});
}

// The lines one server sends for each change, wherever the change was made.
void TellMetarStored(ServerState& s, const std::string& text, bool added) {
  // The admin list is resent only when Store reported a new station; replacing an existing
  // station's report skips it.
  if (added && s.admin.connected) SendMetarList(s, s.admin.handle);
  // Pilots get the report whether it was new or replaced.
  s.SendToEveryPilot(texts::kMetarLine + text);
}

// Sends the time exactly as the operator typed it, not as reformatted after parsing.
void TellZuluSet(ServerState& s, const std::string& given) {
  const std::string line = texts::kZuluLine + given;
  s.SendToEveryPilot(line);
  if (s.admin.connected) s.SendLine(s.admin.handle, line);
}

void TellZuluStopped(ServerState& s) {
  if (s.admin.connected) s.SendLine(s.admin.handle, texts::kZuluInactive);
}

}  // namespace

Dispatch StoreMetar(ServerState& s, const Packet& p, StationIndex) {
  const std::string& text = p.Field(3);
  TellMetarStored(s, text, s.metar.Store(text));
  Share(s, WeatherOp::Kind::Metar, text);
  return Dispatch::Continue;
}

Dispatch DeleteMetar(ServerState& s, const Packet& p, StationIndex) {
  // Delete returns false for a station that is not on the board, so no list is resent then. The
  // delete is still shared with the cluster.
  if (s.metar.Delete(p.Field(3)) && s.admin.connected) SendMetarList(s, s.admin.handle);
  Share(s, WeatherOp::Kind::DeleteMetar, p.Field(3));
  return Dispatch::Continue;
}

Dispatch DeleteAllMetars(ServerState& s, const Packet&, StationIndex) {
  s.metar.Clear();
  // Always resends, even when the board was already empty, so the administrator sees a count of
  // zero.
  if (s.admin.connected) SendMetarList(s, s.admin.handle);
  Share(s, WeatherOp::Kind::DeleteAll, {});
  return Dispatch::Continue;
}

void SendMetarBoard(ServerState& s, std::size_t pilot) {
  // Uses the pilot record's handle and sends one line per report, in board order.
  for (const std::string& text : s.metar.metarTexts) s.SendLine(s.avions[pilot].handle, texts::kMetarLine + text);
}

Dispatch SetZulu(ServerState& s, const Packet& p, StationIndex) {
  // Rebuilds the time from two fields, e.g. fields "14" and "30" give "14:30", which is then
  // parsed by the server's time format.
  const std::string given = p.Field(3) + ":" + p.Field(4);
  const DateTimeValue time = TextToTime(given, s.format);
  // Records the wall time and the steady time as references, so later ticks measure elapsed time
  // from this moment.
  s.zulu.Set(time, CurrentTime(s.clock), s.clock.Steady());
  TellZuluSet(s, given);
  Share(s, WeatherOp::Kind::SetZulu, given, time);
  return Dispatch::Continue;
}

Dispatch StopZulu(ServerState& s, const Packet&, StationIndex) {
  // Only the flag is cleared; zuluTime keeps its last value, but SendZuluTime and AdvanceZulu
  // ignore it until the next Set.
  s.zulu.zuluActive = false;
  TellZuluStopped(s);
  Share(s, WeatherOp::Kind::StopZulu, {});
  return Dispatch::Continue;
}

void SendZuluTime(ServerState& s, Handle handle) {
  if (s.zulu.zuluActive) s.SendLine(handle, texts::kZuluLine + ZuluText(s));
}

void AdvanceZulu(ServerState& s) {
  if (!s.zulu.zuluActive) {
    s.labelZulu = texts::kZuluLabelInactive;
    return;
  }
  // Adds the steady time elapsed since the last Set or Advance.
  s.zulu.Advance(CurrentTime(s.clock), s.clock.Steady());
  s.labelZulu = texts::kZuluLabelInitial + ZuluText(s);
  // While the clock runs, the administrator receives the zulu line on every tick, not only on
  // changes.
  if (s.admin.connected) s.SendLine(s.admin.handle, texts::kZuluLine + ZuluText(s));
}

// The caller passes listChanged because the board has already been updated when this runs; only
// the local clients are told here.
void ApplyRemoteWeather(ServerState& s, const WeatherOp& op, bool listChanged) {
  switch (op.kind) {
    case WeatherOp::Kind::Metar: return TellMetarStored(s, op.text, listChanged);
    case WeatherOp::Kind::DeleteMetar:
      if (listChanged && s.admin.connected) SendMetarList(s, s.admin.handle);
      return;
    case WeatherOp::Kind::DeleteAll:
      if (s.admin.connected) SendMetarList(s, s.admin.handle);
      return;
    case WeatherOp::Kind::SetZulu: return TellZuluSet(s, op.text);
    case WeatherOp::Kind::StopZulu: return TellZuluStopped(s);
    case WeatherOp::Kind::Rollover: return;  // nobody is told, as on one server
  }
}

// Replaces the whole board and restarts the clock from zuluNow using this node's own clock
// references. No client is told of the change.
void AdoptWeather(ServerState& s, const MetarBoard& board, bool zuluActive, DateTimeValue zuluNow) {
  s.metar = board;
  if (zuluActive) {
    s.zulu.Set(zuluNow, CurrentTime(s.clock), s.clock.Steady());
  } else {
    s.zulu.zuluActive = false;
  }
}

}  // namespace kel
