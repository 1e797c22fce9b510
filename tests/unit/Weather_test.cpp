/*
 * Tests the operator-fed weather board and the simulated UTC clock. METAR reports are stored per
 * station and sent to pilots, while deletions are reported only to the administrator. A ZULU time
 * advances on each housekeeping tick by the elapsed time. These packets take effect only from the
 * weather feeder, administrator and AI controller connections. The fixture logs in one of each
 * kind of recipient and clears the sent log, and Tick moves the fake clock a known amount before
 * running Timer2Timer.
 */
#include "protocol/Housekeeping.h"
#include "support/ProtocolFixture.h"

namespace kel::test {
namespace {

using Lines = std::vector<std::string>;
using Texts = std::vector<std::string>;

// An operator, the administrator, two pilots and a controller, so that every recipient of the
// weather lines can be watched; no tick ever rolls the day over here.
class WeatherFixture : public ProtocolFixture {
 protected:
  WeatherFixture() {
    state.nextRolloverDay = FirstRolloverDay(state.startDate, state.startTime);
    meteo = LoginMeteo();
    admin = LoginAdmin();
    afr = LoginPilot("AFR123");
    baw = LoginPilot("BAW1", "10.0.0.3");
    twr = LoginAtc("LFPG_TWR");
    facility.ClearSent();
  }

  void Tick(std::chrono::seconds after = std::chrono::seconds(10)) {
    // The clock moves first, so Timer2Timer sees exactly this much elapsed time.
    clock.Advance(after);
    // Clearing just before the tick leaves only that tick's lines for LinesTo and AdminZuluLines.
    facility.ClearSent();
    Timer2Timer(state);
  }
  // The administrator's lines of a tick without its pilot and controller lists.
  Lines AdminZuluLines() const {
    Lines zulu;
    for (const std::string& line : LinesTo(admin)) {
      // Keeps both the running time line and the inactive notice, so a silent tick yields an empty
      // list.
      if (line.starts_with("ZULU:") || line.starts_with("$ADMIN:KEL-MORANT:ZULU")) zulu.push_back(line);
    }
    return zulu;
  }

  Handle meteo = 0, admin = 0, afr = 0, baw = 0, twr = 0;
};

class MetarBoardTest : public WeatherFixture {};

TEST_F(MetarBoardTest, ANewStationIsAppendedAndListedWhileAReplacementOnlyReachesThePilots) {
  // A new station sends the administrator a fresh count followed by one MLIST line per stored
  // report. Pilots get the report itself, and the controller gets nothing.
  Send(meteo, "METAR:SERVER:METO:LFPG 141000Z 27010KT");
  EXPECT_EQ(LinesTo(admin), (Lines{"$ADMIN:KEL-MORANT:NEWMLIST:1", "$ADMIN:KEL-MORANT:MLIST:LFPG:LFPG 141000Z 27010KT"}));
  EXPECT_EQ(LinesTo(afr), (Lines{"METAR:LFPG 141000Z 27010KT"}));
  EXPECT_EQ(LinesTo(baw), (Lines{"METAR:LFPG 141000Z 27010KT"}));

  // Fields after the report's own field are dropped before storing.
  Send(meteo, "METAR:SERVER:METO:EGLL 141020Z 09005KT:ignored");
  facility.ClearSent();
  // Same station in other letters: replaced in place, stored station unchanged, no list.
  Send(meteo, "METAR:SERVER:METO:lfpg 141030Z 28012KT");
  // Station matching ignores case: the stored station keeps its first spelling, only the text is
  // replaced, and the order stays as first added.
  EXPECT_TRUE(LinesTo(admin).empty());
  EXPECT_EQ(LinesTo(afr), (Lines{"METAR:lfpg 141030Z 28012KT"}));
  EXPECT_EQ(LinesTo(baw), (Lines{"METAR:lfpg 141030Z 28012KT"}));
  EXPECT_TRUE(LinesTo(twr).empty());
  EXPECT_EQ(state.metar.metarStations, (Texts{"LFPG", "EGLL"}));
  EXPECT_EQ(state.metar.metarTexts, (Texts{"lfpg 141030Z 28012KT", "EGLL 141020Z 09005KT"}));

  // A text shorter than a station code is its own station.
  Send(meteo, "METAR:SERVER:METO:AB");
  // The new entry is appended after the existing ones.
  EXPECT_EQ(state.metar.metarStations, (Texts{"LFPG", "EGLL", "AB"}));
}

TEST_F(MetarBoardTest, LinesGoToInactivePilotRecordsToo) {
  // Handles may be given again to later connections, so an inactive record's handle can reach
  // a live one; the line still goes to it.
  state.avions[*state.avions.Find("AFR123")].active = false;
  Send(meteo, "METAR:SERVER:METO:LFPG 141000Z 27010KT");
  EXPECT_EQ(LinesTo(afr), (Lines{"METAR:LFPG 141000Z 27010KT"}));
}

TEST_F(MetarBoardTest, DeletionsUpdateTheAdministratorOnlyWhenTheBoardChanges) {
  Send(meteo, "METAR:SERVER:METO:LFPG 141000Z 27010KT");
  Send(meteo, "METAR:SERVER:METO:EGLL 141020Z 09005KT");
  facility.ClearSent();

  Send(meteo, "DMETAR:SERVER:METO:LFPG 141000Z 27010KT");  // a whole report is not a station
  Send(meteo, "DMETAR:SERVER:METO:LFMN");
  // Neither deletion matches a stored station, so nothing is sent and both reports stay.
  EXPECT_TRUE(facility.sent().empty());
  EXPECT_EQ(state.metar.size(), 2u);

  Send(meteo, "DMETAR:SERVER:METO:lfpg");
  // A case-insensitive match removes LFPG, and the administrator is sent the whole list again: the
  // count, then the remaining report.
  EXPECT_EQ(LinesTo(admin), (Lines{"$ADMIN:KEL-MORANT:NEWMLIST:1", "$ADMIN:KEL-MORANT:MLIST:EGLL:EGLL 141020Z 09005KT"}));
  EXPECT_EQ(state.metar.metarStations, (Texts{"EGLL"}));

  facility.ClearSent();
  Send(meteo, "DALLMETAR");
  Send(meteo, "DALLMETAR");  // an empty board is listed again
  // Each clear sends a count of zero and no MLIST lines.
  EXPECT_EQ(LinesTo(admin), (Lines{"$ADMIN:KEL-MORANT:NEWMLIST:0", "$ADMIN:KEL-MORANT:NEWMLIST:0"}));
  EXPECT_EQ(state.metar.size(), 0u);
  // Deletions are not announced to the pilots.
  EXPECT_TRUE(LinesTo(afr).empty());
}

TEST_F(MetarBoardTest, APilotLoggingInGetsTheBoardInOrderOfFirstAddition) {
  Send(meteo, "METAR:SERVER:METO:LFPG 141000Z 27010KT");
  Send(meteo, "METAR:SERVER:METO:EGLL 141020Z 09005KT");
  Send(meteo, "METAR:SERVER:METO:LFPG 141030Z 28012KT");
  const Handle pilot = LoginPilot("DLH4", "10.0.0.5");
  // The welcome comes first, then one METAR per station in first-addition order, each with its
  // latest text; the replaced LFPG keeps its first place.
  EXPECT_EQ(LinesTo(pilot), (Lines{"#TMserver:DLH4:KEL-MORANT connexion accept\xE9" "e",
                                   "METAR:LFPG 141030Z 28012KT", "METAR:EGLL 141020Z 09005KT"}));
}

class ZuluClockTest : public WeatherFixture {};

TEST_F(ZuluClockTest, SettingAnnouncesTheFieldsAsReceivedAndTicksCarryTheRunningTime) {
  Send(meteo, "ZULU:SERVER:METO:14:30:ignored");
  // Only the hour and minute fields are taken, and they go out as received to both pilots and the
  // administrator, in that order.
  EXPECT_EQ(facility.sent(), (std::vector<FakeFacility::Sent>{{afr, "ZULU:14:30"}, {baw, "ZULU:14:30"},
                                                               {admin, "ZULU:14:30"}}));
  EXPECT_EQ(state.labelZulu, "zulu");  // the label waits for the tick

  // Each 10 s tick adds 10 s to 14:30:00, so the sixth tick lands on 14:31:00.
  const Lines expected = {"14:30:10", "14:30:20", "14:30:30", "14:30:40", "14:30:50", "14:31:00"};
  for (const std::string& time : expected) {
    SCOPED_TRACE(time);
    Tick();
    EXPECT_EQ(AdminZuluLines(), (Lines{"ZULU:" + time}));
    EXPECT_EQ(state.labelZulu, "zulu" + time);
    EXPECT_TRUE(LinesTo(afr).empty());
  }
}

TEST_F(ZuluClockTest, AnAdvanceAddsRealElapsedTimeWhateverTheWallClockDoes) {
  // The wall clock starts ten seconds before midnight.
  clock.SetWallClock(EncodeDate(2024, 12, 14) + EncodeTime(23, 59, 50));
  Send(meteo, "ZULU:SERVER:METO:08:00");
  // Midnight passes on the wall clock, then the system time is set back an hour.
  Tick(std::chrono::seconds(20));
  EXPECT_EQ(state.labelZulu, "zulu08:00:20");
  // Turning the wall clock back an hour does not change the next advance, which is still exactly
  // the 10 s the steady clock moved.
  clock.SetWallClock(clock.Now() - EncodeTime(1, 0, 0));
  Tick();
  EXPECT_EQ(state.labelZulu, "zulu08:00:30");
}

TEST_F(ZuluClockTest, TheTextWrapsAtSimulatedMidnightWhileTheValueGoesOn) {
  Send(meteo, "ZULU:SERVER:METO:23:59");
  // Five ticks take 23:59:00 to 23:59:50, and the sixth reaches 24:00:00, which is shown as
  // 00:00:00.
  for (int i = 0; i < 5; ++i) Tick();
  EXPECT_EQ(AdminZuluLines(), (Lines{"ZULU:23:59:50"}));
  Tick();
  EXPECT_EQ(AdminZuluLines(), (Lines{"ZULU:00:00:00"}));
  Tick();
  EXPECT_EQ(state.labelZulu, "zulu00:00:10");
  // The stored value passes 1.0 instead of wrapping; only the text is taken within the day.
  EXPECT_GT(state.zulu.zuluTime, 1.0);
}

TEST_F(ZuluClockTest, StoppingTellsTheAdministratorOnlyAndTheLabelShowsInactive) {
  Send(meteo, "ZULU:SERVER:METO:14:30");
  facility.ClearSent();
  Send(meteo, "DZULU");
  Send(meteo, "DZULU");  // already stopped: said again
  // Both stop packets reach only the administrator, and no pilot is told.
  EXPECT_EQ(facility.sent(), (std::vector<FakeFacility::Sent>{{admin, "$ADMIN:KEL-MORANT:ZULU INACTIVE"},
                                                               {admin, "$ADMIN:KEL-MORANT:ZULU INACTIVE"}}));
  Tick();
  EXPECT_TRUE(AdminZuluLines().empty());
  // A tick while stopped sends nothing and sets the label to inactive.
  EXPECT_EQ(state.labelZulu, "inactive");

  // Started again, it runs from the new time, not from where it stopped.
  Send(meteo, "ZULU:SERVER:METO:6:05");
  // A one-digit hour is accepted, and the first tick gives 06:05:10.
  Tick();
  EXPECT_EQ(state.labelZulu, "zulu06:05:10");
}

TEST_F(ZuluClockTest, AnUnreadableTimeChangesNothingAndIsAPacketError) {
  Send(meteo, "ZULU:SERVER:METO:14:30");
  Tick();
  facility.ClearSent();
  for (const char* line : {"ZULU:SERVER:METO:25:00", "ZULU:SERVER:METO:12:60", "ZULU:SERVER:METO:12:x",
                           "ZULU:SERVER:METO:12"}) {
    SCOPED_TRACE(line);
    Send(meteo, line);
    // Each rejection logs the handle, the feeder's address and the raw line, with the fake clock's
    // time in front.
    EXPECT_EQ(LogLines().back(), "09:30:15: erreur paquet  " + std::to_string(meteo) + ":10.0.0.8:" + line);
  }
  EXPECT_TRUE(facility.sent().empty());
  Tick();
  // The clock still runs from 14:30, and this second tick brings it to 14:30:20.
  EXPECT_EQ(state.labelZulu, "zulu14:30:20");
}

TEST_F(ZuluClockTest, LoginsWhileTheClockRunsAreToldTheTimeOfTheLastAdvance) {
  facility.PeerClose(admin);
  const Handle stoppedAdmin = LoginAdmin();
  // With the clock stopped, the administrator's login ends at the board count and carries no time
  // line.
  EXPECT_EQ(LinesTo(stoppedAdmin).back(), "$ADMIN:KEL-MORANT:NEWMLIST:0");

  Send(meteo, "ZULU:SERVER:METO:14:30");
  Tick();
  // These 5 s are not part of the reported time: logins get 14:30:10, the value from the last
  // tick.
  clock.Advance(std::chrono::seconds(5));
  facility.PeerClose(stoppedAdmin);
  const Handle runningAdmin = LoginAdmin();
  const Lines adminLines = LinesTo(runningAdmin);
  ASSERT_GE(adminLines.size(), 2u);
  EXPECT_EQ(adminLines[adminLines.size() - 2], "$ADMIN:KEL-MORANT:NEWMLIST:0");
  EXPECT_EQ(adminLines.back(), "ZULU:14:30:10");

  const Handle pilot = LoginPilot("DLH4", "10.0.0.5");
  // A pilot logging in gets the same last-advance time right after the welcome.
  EXPECT_EQ(LinesTo(pilot), (Lines{"#TMserver:DLH4:KEL-MORANT connexion accept\xE9" "e", "ZULU:14:30:10"}));
}

// "METAR", "DMETAR", "DALLMETAR", "ZULU" and "DZULU" come only from the operator slots.
class OperatorPacketTest : public WeatherFixture {
 protected:
  OperatorPacketTest() { Reset(); }
  // One report on the board and the clock running at 10:00.
  void Reset() {
    // Clearing before storing makes each packet start from a board holding only LFPG.
    state.metar.Clear();
    state.metar.Store("LFPG 141000Z 27010KT");
    // Starting the clock at 10:00 means that both the stop packet and the 11:00 time change
    // Snapshot.
    state.zulu.Set(EncodeTime(10, 0, 0), CurrentTime(clock), clock.Steady());
  }
  std::string Snapshot() const {
    // Captures the running state, the clock time and every stored text, so a change made by any
    // one packet shows up as a different string.
    std::string shot = state.zulu.zuluActive ? "running " : "stopped ";
    shot += state.TimeText(state.zulu.zuluTime);
    for (const std::string& text : state.metar.metarTexts) shot += "|" + text;
    return shot;
  }
};

// From the Reset state each packet changes something: a new station, the removal of LFPG, an empty
// board, a new time, or a stopped clock.
const char* const kOperatorPackets[] = {"METAR:SERVER:X:EGLL 141020Z 09005KT", "DMETAR:SERVER:X:LFPG", "DALLMETAR",
                                        "ZULU:SERVER:X:11:00", "DZULU"};

TEST_F(OperatorPacketTest, AreIgnoredFromAnyOtherConnection) {
  // A bare connection that never logged in.
  const Handle stranger = facility.Connect("10.0.0.6");
  facility.ClearSent();
  const std::size_t logged = LogLines().size();
  const std::string before = Snapshot();
  for (const Handle from : {stranger, afr, twr}) {
    for (const char* packet : kOperatorPackets) {
      SCOPED_TRACE(std::to_string(from) + " " + packet);
      Send(from, packet);
      EXPECT_EQ(Snapshot(), before);
      EXPECT_TRUE(facility.sent().empty());
      // Not even a packet-error line is logged for these.
      EXPECT_EQ(LogLines().size(), logged);
    }
  }
}

TEST_F(OperatorPacketTest, AreActedOnFromTheWeatherFeederTheAdministratorAndTheAIController) {
  const Handle ai = LoginControlAI();
  for (const Handle from : {meteo, admin, ai}) {
    for (const char* packet : kOperatorPackets) {
      SCOPED_TRACE(std::to_string(from) + " " + packet);
      // Each packet is measured from the same fresh board and clock.
      Reset();
      const std::string before = Snapshot();
      Send(from, packet);
      EXPECT_NE(Snapshot(), before);
    }
  }
}

}  // namespace
}  // namespace kel::test
