#include "protocol/Weather.h"

#include "protocol/AdminFeed.h"
#include "protocol/Handlers.h"

namespace kel {
namespace {

std::string ZuluText(const ServerState& s) { return s.TimeText(s.zulu.zuluTime); }

}  // namespace

Dispatch StoreMetar(ServerState& s, const Packet& p, StationIndex) {
  const std::string& text = p.Field(3);
  if (s.metar.Store(text) && s.admin.connected) SendMetarList(s, s.admin.handle);
  s.SendToEveryPilot(texts::kMetarLine + text);
  return Dispatch::Continue;
}

Dispatch DeleteMetar(ServerState& s, const Packet& p, StationIndex) {
  if (s.metar.Delete(p.Field(3)) && s.admin.connected) SendMetarList(s, s.admin.handle);
  return Dispatch::Continue;
}

Dispatch DeleteAllMetars(ServerState& s, const Packet&, StationIndex) {
  s.metar.Clear();
  if (s.admin.connected) SendMetarList(s, s.admin.handle);
  return Dispatch::Continue;
}

void SendMetarBoard(ServerState& s, std::size_t pilot) {
  for (const std::string& text : s.metar.metarTexts) s.SendLine(s.avions[pilot].handle, texts::kMetarLine + text);
}

Dispatch SetZulu(ServerState& s, const Packet& p, StationIndex) {
  const std::string given = p.Field(3) + ":" + p.Field(4);
  const DateTimeValue time = TextToTime(given, s.format);
  s.zulu.Set(time, CurrentTime(s.clock), s.clock.Steady());
  const std::string line = texts::kZuluLine + given;
  s.SendToEveryPilot(line);
  if (s.admin.connected) s.SendLine(s.admin.handle, line);
  return Dispatch::Continue;
}

Dispatch StopZulu(ServerState& s, const Packet&, StationIndex) {
  s.zulu.zuluActive = false;
  if (s.admin.connected) s.SendLine(s.admin.handle, texts::kZuluInactive);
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
  s.zulu.Advance(CurrentTime(s.clock), s.clock.Steady());
  s.labelZulu = texts::kZuluLabelInitial + ZuluText(s);
  if (s.admin.connected) s.SendLine(s.admin.handle, texts::kZuluLine + ZuluText(s));
}

}  // namespace kel
