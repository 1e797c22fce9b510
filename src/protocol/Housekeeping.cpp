#include "protocol/Housekeeping.h"

#include <chrono>
#include <cmath>

#include "protocol/AdminFeed.h"
#include "protocol/FlightPlans.h"
#include "protocol/Weather.h"

namespace kel {
namespace {

// The rollover runs at the first tick more than a minute after midnight; a server started
// within the first 70 s of a day still rolls that day over.
constexpr DateTimeValue kRolloverAfter = 0.00069444;
constexpr DateTimeValue kRolloverWindowEnd = 0.00081018;

// Silence is measured on the steady clock, so it spans midnight and survives changes of the
// system time; the limit is the configured number of seconds.
std::chrono::milliseconds Limit(const ServerState& s, int times) {
  return std::chrono::milliseconds(std::llround(static_cast<double>(s.inactivityDays) * 86400000.0 * times));
}

template <typename Record>
bool SilentTooLong(const ServerState& s, const Record& record, int times) {
  return s.clock.Steady() - record.lastSeenSteady > Limit(s, times);
}

}  // namespace

void CheckPilotTimeouts(ServerState& s) {
  for (std::size_t i = 0; i < s.avions.size(); ++i) {
    t_avion& pilot = s.avions[i];
    if (!pilot.active || !SilentTooLong(s, pilot, 1)) continue;
    pilot.active = false;
    if (s.cluster) s.cluster->SessionClosed(StationKind::Pilot, i);
    ++s.counters.closedTimeout;
    s.CloseClient(pilot.handle);
  }
}

void CheckAtcTimeouts(ServerState& s) {
  for (std::size_t i = 0; i < s.atcs.size(); ++i) {
    t_atc& atc = s.atcs[i];
    if (!atc.active) continue;
    if (SilentTooLong(s, atc, 2)) {
      atc.active = false;
      if (s.cluster) s.cluster->SessionClosed(StationKind::Atc, i);
      ++s.counters.closedTimeout;
      s.CloseClient(atc.handle);
    } else if (atc.fpPushPending) {
      PushFlightPlans(s, i);
    }
  }
}

// Only sessions time out by their silence, so a connection that never logs in would hold its
// descriptor for ever. Connections all wait the same limit, so the oldest come first.
void CloseIdleConnections(ServerState& s) {
  const auto limit = Limit(s, 1);
  while (!s.newConnections.empty() && s.clock.Steady() - s.newConnections.front().second > limit) {
    const Handle handle = s.newConnections.front().first;
    s.newConnections.pop_front();
    if (s.net.IsConnected(handle) && !s.HoldsSession(handle)) {
      ++s.counters.closedIdleUnauthenticated;
      s.CloseClient(handle);
    }
  }
}

void DailyRollover(ServerState& s) {
  s.RotateLog();
  const DateTimeValue today = CurrentDate(s.clock);
  PurgeFlightPlans(s.flightPlans, today, s.format);
  s.log.Append(texts::kLogFlightPlansUpdated + s.DateText(today) + texts::kLogAt + s.NowText());
  if (s.cluster) s.cluster->PlansPurged(today);
  SaveFlightPlanFile(s.flightPlans, s.FlightPlanPath());
  s.metar.Clear();
  s.zulu.zuluActive = false;
  if (s.cluster) s.cluster->WeatherChanged(WeatherOp{WeatherOp::Kind::Rollover, {}, today});
}

void Timer2Timer(ServerState& s) {
  CheckPilotTimeouts(s);
  CheckAtcTimeouts(s);
  CloseIdleConnections(s);
  ReportHeldBackPacketErrors(s);
  if (s.cluster) s.cluster->Ticked();
  if (s.admin.connected) {
    SendPilotList(s, s.admin.handle);
    SendAtcList(s, s.admin.handle);
  }
  const DateTimeValue today = CurrentDate(s.clock);
  if (CurrentTime(s.clock) > kRolloverAfter && s.nextRolloverDay <= today) {
    // Marked before it runs: a rollover that fails is not retried every tick of the day.
    s.nextRolloverDay = today + 1;
    DailyRollover(s);
  }
  AdvanceZulu(s);
}

DateTimeValue FirstRolloverDay(DateTimeValue startDate, DateTimeValue startTime) {
  return startTime < kRolloverWindowEnd ? startDate : startDate + 1;
}

}  // namespace kel
