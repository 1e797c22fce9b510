/*
 * Tests the periodic housekeeping tick, Timer2Timer, on a protocol fixture whose fake clock, fake
 * network facility, log and temporary directory let each test log stations in, move time and read
 * back what was sent, closed and logged. Pilots are dropped once their silence passes the
 * configured limit and controllers once it passes twice that, measured in elapsed real time rather
 * than wall-clock time. One test fixes the order of work within a tick: timeouts, then the pending
 * flight-plan push, then the pilot and controller lists and a zulu line for the administrator. The
 * rollover tests check that the first tick past the start of a day archives the log, purges and
 * saves the plan file and clears the weather, once per day.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/Errors.h"
#include "protocol/Housekeeping.h"
#include "support/ProtocolFixture.h"

namespace kel::test {
namespace {

using Lines = std::vector<std::string>;
using Texts = std::vector<std::string>;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Every wall time used here falls in December 2024. A DateTimeValue is a date plus a time of day,
// so the sum is that moment.
DateTimeValue At(int day, int hour, int minute, int second, int ms = 0) {
  return EncodeDate(2024, 12, day) + EncodeTime(hour, minute, second, ms);
}

class HousekeepingTest : public ProtocolFixture {
 protected:
  // The fixture's start date and time decide the first day a rollover may run, so every test
  // starts from the schedule the server itself would compute.
  HousekeepingTest() { state.nextRolloverDay = FirstRolloverDay(state.startDate, state.startTime); }

  bool Closed(Handle handle) const {
    const auto& closed = facility.closed();
    return std::find(closed.begin(), closed.end(), handle) != closed.end();
  }
};

// limitSeconds is the configured limit, silence is the time advanced after login with no traffic,
// and the two flags say whether each station must then be closed.
struct SilenceCase {
  int limitSeconds;
  milliseconds silence;
  bool pilotDropped;
  bool atcDropped;
};

class InactivityTest : public HousekeepingTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(InactivityTest, PilotsAreDroppedPastTheLimitAndControllersPastTwiceIt) {
  const SilenceCase& c = GetParam();
  // The limit is stored as a fraction of a day in a float. For 7 s that is 7/86400, which a float
  // holds only approximately, yet 7000 ms must still keep the pilot and 7001 ms must drop it.
  state.inactivityDays = static_cast<float>(c.limitSeconds / 3600.0 / 24.0);
  const Handle pilot = LoginPilot("AFR123");
  const Handle atc = LoginAtc("LFPG_TWR");
  facility.ClearSent();
  clock.Advance(c.silence);
  Timer2Timer(state);
  EXPECT_EQ(Closed(pilot), c.pilotDropped);
  EXPECT_EQ(Closed(atc), c.atcDropped);
  EXPECT_EQ(state.avions[0].active, !c.pilotDropped);
  EXPECT_EQ(state.atcs[0].active, !c.atcDropped);
  // A dropped controller is not pushed the plans, so it still waits for them.
  EXPECT_EQ(state.atcs[0].fpPushPending, c.atcDropped);
  // Nothing is said to a dropped station before its connection closes.
  EXPECT_TRUE(LinesTo(pilot).empty());
}

// With a 300 s limit, 300 s keeps both stations, 300.001 s drops the pilot, 600 s still keeps the
// controller and 600.001 s drops it too. A zero limit drops both after 1 ms, so a station is
// dropped only when its silence is strictly greater than the limit.
INSTANTIATE_TEST_SUITE_P(Limits, InactivityTest,
                         ::testing::Values(SilenceCase{300, seconds(300), false, false},
                                           SilenceCase{300, milliseconds(300001), true, false},
                                           SilenceCase{300, seconds(600), true, false},
                                           SilenceCase{300, milliseconds(600001), true, true},
                                           SilenceCase{0, milliseconds(0), false, false},
                                           SilenceCase{0, milliseconds(1), true, true},
                                           // A limit that a float does not hold exactly.
                                           SilenceCase{7, milliseconds(7000), false, false},
                                           SilenceCase{7, milliseconds(7001), true, false}));

TEST_F(HousekeepingTest, PositionReportsRestartTheSilence) {
  const Handle pilot = LoginPilot("AFR123");
  const Handle atc = LoginAtc("LFPG_TWR");
  // The pilot reports at 290 s and the controller at 590 s, and each report restarts only that
  // station's own silence.
  clock.Advance(seconds(290));
  Send(pilot, "@N:AFR123:7000:1:49.1:2.5:35000:450:0:0:x10");
  clock.Advance(seconds(300));
  Send(atc, "%LFPG_TWR:x:y:50:z:49.0:2.5:0");
  Timer2Timer(state);
  EXPECT_FALSE(Closed(pilot));  // 590 s after its login, 300 s after its report
  clock.Advance(seconds(600));
  Timer2Timer(state);
  EXPECT_TRUE(Closed(pilot));
  EXPECT_FALSE(Closed(atc));  // 1190 s after its login, 600 s after its report
}

TEST_F(HousekeepingTest, ASilenceSpanningMidnightIsMeasuredInRealTime) {
  state.nextRolloverDay = EncodeDate(2024, 12, 20);  // the rollover is watched elsewhere
  clock.SetWallClock(At(14, 23, 58, 0));
  const Handle pilot = LoginPilot("AFR123");
  clock.Advance(seconds(240));  // 00:02:00 the next day
  Timer2Timer(state);
  EXPECT_FALSE(Closed(pilot));
  // 301 s of real silence is just past the 300 s pilot limit, even though the wall clock crossed
  // midnight meanwhile.
  clock.Advance(seconds(61));
  Timer2Timer(state);
  EXPECT_TRUE(Closed(pilot));
}

TEST_F(HousekeepingTest, AChangeOfTheSystemTimeIsNotSilence) {
  const Handle pilot = LoginPilot("AFR123");
  clock.SetWallClock(At(14, 10, 30, 5));  // an hour ahead, with no real time passed
  Timer2Timer(state);
  EXPECT_FALSE(Closed(pilot));
  clock.SetWallClock(At(14, 9, 0, 0));  // set back before the login, while time runs on
  // Only the 301 s of elapsed real time counts, so the backward jump of the wall clock neither
  // hides silence nor adds to it.
  clock.Advance(seconds(301));
  Timer2Timer(state);
  EXPECT_TRUE(Closed(pilot));
}

TEST_F(HousekeepingTest, TheAdministratorGetsBothListsEveryTickAfterTheTimeoutsAndThePush) {
  const Handle admin = LoginAdmin();
  const Handle pilot = LoginPilot("AFR123");
  Send(pilot, "$FPAFR123:LFPG_TWR:I:A320:LFPG:LFMN:14/12/2024");
  // BAW1 logs in at the start and never reports, so at 301 s it is the only pilot past the limit;
  // AFR123 reported at 200 s.
  const Handle gone = LoginPilot("BAW1", "10.0.0.3");
  clock.Advance(seconds(200));
  Send(pilot, "@N:AFR123:7000:1:49.1:2.5:35000:450:0:0:x10");
  // The controller logs in after the plan was filed, so it is still waiting for the plan push that
  // this tick delivers.
  const Handle atc = LoginAtc("LFPG_TWR");
  const Handle meteo = LoginMeteo();
  // Once a zulu time has been received, each tick sends the administrator a ZULU line moved on by
  // the elapsed time: 14:30 plus 101 s gives 14:31:41.
  Send(meteo, "ZULU:SERVER:METO:14:30");
  clock.Advance(seconds(101));
  facility.ClearSent();

  Timer2Timer(state);

  // BAW1 is dropped (its disconnect sends a pilot list), the controller gets its push, then
  // the tick's two lists and the zulu line follow in that order.
  EXPECT_EQ(facility.closed(), (std::vector<Handle>{gone}));
  // In the PLIST line, 09:30:05 is AFR123's login and 09:33:25 is its report 200 s later.
  EXPECT_EQ(facility.sent(),
            (std::vector<FakeFacility::Sent>{
                {admin, "$ADMIN:KEL-MORANT:NEWPLIST:1"},
                {admin, "$ADMIN:KEL-MORANT:PLIST:AFR123:10.0.0.1:09:30:05:09:33:25:info2:info3:x10"},
                {atc, "$FPAFR123:LFPG_TWR:I:A320:LFPG:LFMN:14/12/2024"},
                {admin, "$ADMIN:KEL-MORANT:NEWPLIST:1"},
                {admin, "$ADMIN:KEL-MORANT:PLIST:AFR123:10.0.0.1:09:30:05:09:33:25:info2:info3:x10"},
                {admin, "$ADMIN:KEL-MORANT:NEWALIST:1"},
                {admin, "$ADMIN:KEL-MORANT:ALIST:LFPG_TWR:10.0.0.2:09:33:25:09:33:25"},
                {admin, "ZULU:14:31:41"},
            }));

  // A tick that drops nobody sends only the two lists and the zulu line, now 10 s later at
  // 14:31:51.
  facility.ClearSent();
  clock.Advance(seconds(10));
  Timer2Timer(state);
  EXPECT_EQ(LinesTo(admin), (Lines{"$ADMIN:KEL-MORANT:NEWPLIST:1",
                                   "$ADMIN:KEL-MORANT:PLIST:AFR123:10.0.0.1:09:30:05:09:33:25:info2:info3:x10",
                                   "$ADMIN:KEL-MORANT:NEWALIST:1",
                                   "$ADMIN:KEL-MORANT:ALIST:LFPG_TWR:10.0.0.2:09:33:25:09:33:25",
                                   "ZULU:14:31:51"}));
}

// Servers started before 00:01:10 roll over on their own start day; a start at 00:01:10 or later
// waits for the next day, so 09:30:05 on the 14th first rolls over on the 15th.
TEST(FirstRolloverDayTest, AServerStartedAfterTheFirstSeventySecondsWaitsForTheNextDay) {
  struct Case {
    DateTimeValue startTime;
    int rolloverDay;
  };
  const Case cases[] = {
      {EncodeTime(0, 0, 0), 14},   {EncodeTime(0, 0, 30), 14},      {EncodeTime(0, 1, 5), 14},
      {EncodeTime(0, 1, 9, 999), 14}, {EncodeTime(0, 1, 10), 15}, {EncodeTime(9, 30, 5), 15},
      {EncodeTime(23, 59, 59), 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TimeToText(c.startTime, DateTimeFormat{}));
    EXPECT_EQ(FirstRolloverDay(EncodeDate(2024, 12, 14), c.startTime), EncodeDate(2024, 12, c.rolloverDay));
  }
}

// A day's end with plans, weather and a running clock, watched by the administrator.
class DailyRolloverTest : public HousekeepingTest {
 protected:
  // The plan file holds one plan dated before the 15th, one with a date that does not parse, and
  // two dated on or after the 15th. The purge keeps only plans dated on or after the day being
  // entered.
  DailyRolloverTest() {
    log.Begin("14/12/2024");
    dir.Write("liste_fp.txt",
              "OLD\ta:b:c:d:13/12/2024\r\n"
              "TODAY\ta:b:c:d:15/12/2024\r\n"
              "BAD\ta:b:c:d:not a date\r\n"
              "TOMORROW\ta:b:c:d:16/12/2024\r\n");
    LoadFlightPlanFile(state.flightPlans, state.FlightPlanPath());
    admin = LoginAdmin();
    meteo = LoginMeteo();
    // A METAR and a zulu time give the rollover weather state to clear.
    Send(meteo, "METAR:SERVER:METO:LFPG 142330Z 27010KT");
    Send(meteo, "ZULU:SERVER:METO:23:00");
  }

  // Moves both clocks to the given wall time, as a server running through the night would.
  void RunUntil(DateTimeValue wall) {
    // DateTimeValue counts days, so the gap times 86400000 gives milliseconds; for example, 23:30
    // to 00:00 is 1800000 ms. Rounding keeps a float error from losing a millisecond.
    clock.Advance(milliseconds(std::llround((wall - clock.Now()) * 86400000.0)));
  }
  void TickAt(DateTimeValue wall) {
    RunUntil(wall);
    // Clearing first leaves in the facility only what this tick sends.
    facility.ClearSent();
    Timer2Timer(state);
  }

  Handle admin = 0, meteo = 0;
};

TEST_F(DailyRolloverTest, TheFirstTickAfterTheFirstMinuteRunsTheStepsInOrder) {
  // Both of these ticks come before the first minute of the 15th has passed, so nothing rolls over
  // yet.
  TickAt(At(15, 0, 0, 50));
  TickAt(At(15, 0, 0, 59, 900));
  EXPECT_EQ(log.logSequence(), 1);
  EXPECT_EQ(state.metar.size(), 1u);
  const Lines before = LogLines();

  // This tick archives the old log as log_14122024_1.txt, starts log sequence 2 with a header and
  // a plan-update line, purges and saves the plans, and clears the METAR and zulu state.
  TickAt(At(15, 0, 1, 5));

  std::string written;
  for (const std::string& line : before) written += line + "\r\n";
  EXPECT_EQ(log.logSequence(), 2);
  EXPECT_EQ(dir.Read("log_14122024_1.txt"), written);
  EXPECT_EQ(LogLines(), (Lines{"Kel-morant_2.81 15/12/2024", "*******************",
                               "ouvert le 14/12/2024 \xE0 09:30:05", "suite du log ... ", "...",
                               "liste FP mise \xE0 jour le15/12/2024 \xE0 00:01:05"}));
  EXPECT_EQ(state.flightPlans.fpCallsigns, (Texts{"TODAY", "TOMORROW"}));
  EXPECT_EQ(dir.Read("liste_fp.txt"), "TODAY\ta:b:c:d:15/12/2024\r\nTOMORROW\ta:b:c:d:16/12/2024\r\n");
  EXPECT_EQ(state.metar.size(), 0u);
  EXPECT_FALSE(state.zulu.zuluActive);
  EXPECT_EQ(state.labelZulu, "inactive");
  // Nobody is told: the administrator gets only the tick's two lists.
  EXPECT_EQ(LinesTo(admin), (Lines{"$ADMIN:KEL-MORANT:NEWPLIST:0", "$ADMIN:KEL-MORANT:NEWALIST:0"}));
}

TEST_F(DailyRolloverTest, RunsOncePerDayEvenWhenTheTickComesLate) {
  TickAt(At(15, 0, 3, 0));  // well past the first ten seconds of the second minute
  EXPECT_EQ(LogLines().back(), "liste FP mise \xE0 jour le15/12/2024 \xE0 00:03:00");
  EXPECT_EQ(state.flightPlans.size(), 2u);

  // New weather sent after the rollover must survive every later tick of the same day, which shows
  // the step is not repeated.
  Send(meteo, "METAR:SERVER:METO:LFPG 150010Z 27010KT");
  Send(meteo, "ZULU:SERVER:METO:00:05");
  const std::size_t logged = LogLines().size();
  for (const DateTimeValue wall : {At(15, 0, 3, 10), At(15, 0, 3, 20), At(15, 12, 0, 0), At(15, 23, 59, 59)}) {
    SCOPED_TRACE(DateToText(wall, state.format) + " " + TimeToText(wall, state.format));
    TickAt(wall);
    EXPECT_EQ(LogLines().size(), logged);
    EXPECT_EQ(state.metar.size(), 1u);
    EXPECT_TRUE(state.zulu.zuluActive);
  }
  EXPECT_EQ(log.logSequence(), 2);

  // The next day rolls over again, into the next numbered file.
  TickAt(At(16, 0, 1, 1));
  EXPECT_EQ(log.logSequence(), 3);
  EXPECT_EQ(LogLines().back(), "liste FP mise \xE0 jour le16/12/2024 \xE0 00:01:01");
  EXPECT_EQ(state.flightPlans.fpCallsigns, (Texts{"TOMORROW"}));
  EXPECT_EQ(state.metar.size(), 0u);
  EXPECT_FALSE(state.zulu.zuluActive);
}

TEST_F(DailyRolloverTest, AFailedSaveEndsTheTickAndKeepsThePreviousFile) {
  const std::string previous = dir.Read("liste_fp.txt");
  // A directory in place of the .tmp file makes the save fail, and liste_fp.txt must then keep its
  // previous contents.
  std::filesystem::create_directory(dir.File("liste_fp.txt.tmp"));
  RunUntil(At(15, 0, 1, 5));
  // The FileError is not caught by the tick; it reaches the caller.
  EXPECT_THROW(Timer2Timer(state), FileError);
  EXPECT_EQ(dir.Read("liste_fp.txt"), previous);
  // The purge and its line stay; the steps after the save did not run.
  EXPECT_EQ(state.flightPlans.fpCallsigns, (Texts{"TODAY", "TOMORROW"}));
  EXPECT_EQ(LogLines().back(), "liste FP mise \xE0 jour le15/12/2024 \xE0 00:01:05");
  EXPECT_EQ(state.metar.size(), 1u);
}

}  // namespace
}  // namespace kel::test
