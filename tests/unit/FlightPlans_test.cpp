/*
 * Drives flight plan packets through the protocol fixture. A pilot's $FP filing goes to the active
 * controllers, into the store and its file, and then back to the pilot as an acknowledgement.
 * Queries read the store or the pilot records, a pilot login hands a stored plan back, and
 * Timer2Timer pushes the plans held by pilot records to newly logged-in controllers. Each test
 * checks what the fake facility sent to each handle, the log lines and the plan file in the
 * fixture's dir.
 */
#include <filesystem>

#include "protocol/Housekeeping.h"
#include "support/ProtocolFixture.h"

namespace kel::test {
namespace {

using Lines = std::vector<std::string>;
using Sent = FakeFacility::Sent;
using Texts = std::vector<std::string>;

constexpr char kPlan[] = "I:A320:LFPG:LFMN:14/12/2024:1030:FL350";
constexpr char kOtherPlan[] = "V:C172:EGLL:EGKK:15/12/2024:0800:A025";

class FlightPlanDepot : public ProtocolFixture {
 protected:
  // Computes nextRolloverDay from the state's start date and time, so it is set before any test
  // calls Timer2Timer.
  FlightPlanDepot() { state.nextRolloverDay = FirstRolloverDay(state.startDate, state.startTime); }

  // The receiver field is always LFPG_TWR, yet each active controller gets the filing rewritten
  // with its own callsign, as the first test shows.
  void FilePlan(Handle handle, const std::string& callsign, const std::string& plan) {
    Send(handle, "$FP" + callsign + ":LFPG_TWR:" + plan);
  }
  // Dereferences the result of Find without a check, so only callsigns that have logged in may be
  // passed.
  t_avion& Pilot(const std::string& callsign) { return state.avions[*state.avions.Find(callsign)]; }
  // A record the server no longer counts as logged in whose handle still reaches a live
  // connection, so only the record's flag keeps lines from it.
  void MarkAtcInactive(const std::string& callsign) { state.atcs[*state.atcs.Find(callsign)].active = false; }
};

// EGLL_CTR stays connected but is marked inactive and must get nothing. The OnSend hook reads the
// file at the moment $ACUDEPOT is sent, which fixes the order: controller lines, then the save,
// then the acknowledgement.
TEST_F(FlightPlanDepot, FilingIsPassedToActiveControllersStoredSavedAndThenAcknowledged) {
  const Handle twr = LoginAtc("LFPG_TWR");
  const Handle idle = LoginAtc("EGLL_CTR", "10.0.0.3");
  const Handle app = LoginAtc("LFMN_APP", "10.0.0.4");
  MarkAtcInactive("EGLL_CTR");
  const Handle pilot = LoginPilot("AFR123");
  facility.ClearSent();
  std::string fileAtAck = "(no acknowledgement)";
  facility.OnSend([&](const Sent& sent) {
    if (sent.line.starts_with("$ACUDEPOT:")) fileAtAck = dir.Read("liste_fp.txt");
  });

  FilePlan(pilot, "AFR123", kPlan);

  EXPECT_EQ(facility.sent(), (std::vector<Sent>{
                                 {twr, "$FPAFR123:LFPG_TWR:I:A320:LFPG:LFMN:14/12/2024:1030:FL350"},
                                 {app, "$FPAFR123:LFMN_APP:I:A320:LFPG:LFMN:14/12/2024:1030:FL350"},
                                 {pilot, "$ACUDEPOT:AFR123:FP d\xE9pos\xE9"},
                             }));
  // The pilot is told only once the plan is in the file.
  EXPECT_EQ(fileAtAck, "AFR123\tI:A320:LFPG:LFMN:14/12/2024:1030:FL350\r\n");
  EXPECT_TRUE(LinesTo(idle).empty());
  EXPECT_EQ(Pilot("AFR123").flightPlan, kPlan);
  EXPECT_EQ(state.flightPlans.fpCallsigns, (Texts{"AFR123"}));
  EXPECT_EQ(state.flightPlans.fpDates, (Texts{"14/12/2024"}));
  EXPECT_EQ(dir.Read("liste_fp.txt"), "AFR123\tI:A320:LFPG:LFMN:14/12/2024:1030:FL350\r\n");
}

// The stored callsign keeps its lower case while its plan and date are replaced in place. The
// other entry keeps its position, and the file is rewritten in that order.
TEST_F(FlightPlanDepot, AFilingReplacesTheStoredPlanOfTheSameCallsignInAnyCaseInPlace) {
  dir.Write("liste_fp.txt", "afr123\tI:A320:LFPG:LFMN:13/12/2024\r\nBAW1\tV:C172:EGLL:EGKK:14/12/2024\r\n");
  LoadFlightPlanFile(state.flightPlans, state.FlightPlanPath());
  const Handle pilot = LoginPilot("AFR123");

  FilePlan(pilot, "AFR123", kPlan);

  EXPECT_EQ(state.flightPlans.fpCallsigns, (Texts{"afr123", "BAW1"}));
  EXPECT_EQ(state.flightPlans.fpTexts, (Texts{kPlan, "V:C172:EGLL:EGKK:14/12/2024"}));
  EXPECT_EQ(state.flightPlans.fpDates, (Texts{"14/12/2024", "14/12/2024"}));
  EXPECT_EQ(dir.Read("liste_fp.txt"),
            "afr123\tI:A320:LFPG:LFMN:14/12/2024:1030:FL350\r\nBAW1\tV:C172:EGLL:EGKK:14/12/2024\r\n");
}

// A filing needs a pilot record with the exact callsign held by the sending connection. A failed
// check sends nothing, stores nothing, leaves the file unchanged and writes no log line.
TEST_F(FlightPlanDepot, AFilingThatFailsTheStationCheckChangesNothing) {
  const Handle afr = LoginPilot("AFR123");
  const Handle baw = LoginPilot("BAW1", "10.0.0.3");
  const Handle stranger = facility.Connect("10.0.0.5");
  LoginAtc("LFPG_TWR");
  dir.Write("liste_fp.txt", "left as it was\r\n");
  facility.ClearSent();
  const std::size_t logged = LogLines().size();

  FilePlan(baw, "AFR123", kPlan);       // another pilot's connection
  FilePlan(stranger, "AFR123", kPlan);  // never logged in
  FilePlan(afr, "NOBODY", kPlan);       // no such pilot
  FilePlan(afr, "afr123", kPlan);       // pilot records match the exact callsign

  EXPECT_TRUE(facility.sent().empty());
  EXPECT_EQ(Pilot("AFR123").flightPlan, "");
  EXPECT_EQ(state.flightPlans.size(), 0u);
  EXPECT_EQ(dir.Read("liste_fp.txt"), "left as it was\r\n");
  EXPECT_EQ(LogLines().size(), logged);
}

// The .tmp directory makes the save fail, and the packet is logged with its handle and address.
// Only the acknowledgement is skipped: the controller line, the pilot record and the in-memory
// store were already updated.
TEST_F(FlightPlanDepot, AFailedSaveKeepsThePreviousFileIsLoggedAsAPacketErrorAndIsNotAcknowledged) {
  const std::string previous = "BAW1\tV:C172:EGLL:EGKK:14/12/2024\r\n";
  dir.Write("liste_fp.txt", previous);
  LoadFlightPlanFile(state.flightPlans, state.FlightPlanPath());
  std::filesystem::create_directory(dir.File("liste_fp.txt.tmp"));
  const Handle twr = LoginAtc("LFPG_TWR");
  const Handle pilot = LoginPilot("AFR123");
  facility.ClearSent();

  FilePlan(pilot, "AFR123", kPlan);

  EXPECT_EQ(dir.Read("liste_fp.txt"), previous);
  EXPECT_EQ(LogLines().back(), "09:30:05: erreur paquet  " + std::to_string(pilot) +
                                   ":10.0.0.1:$FPAFR123:LFPG_TWR:I:A320:LFPG:LFMN:14/12/2024:1030:FL350");
  // What was done before the save stays done, but the pilot is not told the plan was filed.
  EXPECT_EQ(LinesTo(pilot), Lines{});
  EXPECT_EQ(LinesTo(twr), (Lines{"$FPAFR123:LFPG_TWR:I:A320:LFPG:LFMN:14/12/2024:1030:FL350"}));
  EXPECT_EQ(Pilot("AFR123").flightPlan, kPlan);
  EXPECT_EQ(state.flightPlans.fpCallsigns, (Texts{"BAW1", "AFR123"}));
  EXPECT_EQ(state.flightPlans.fpTexts, (Texts{"V:C172:EGLL:EGKK:14/12/2024", kPlan}));
}

// Each case sends one query and counts every line sent, so a reply reaching any other station
// would fail the size check.
TEST_F(FlightPlanDepot, QueriesAnswerTheRequestingStationOnly) {
  state.flightPlans.Append("AFR123", "I:A320:LFPG:LFMN:14/12/2024");
  state.flightPlans.Append("BAW1", "V:C172:EGLL:EGKK:15/12/2024");
  state.flightPlans.Append("DLH4", "I:A319:EDDF:LFPG:14/12/2024");
  state.flightPlans.Append("ODD", "x:x:x:x:tous");
  const Handle twr = LoginAtc("LFPG_TWR");
  const Handle afr = LoginPilot("AFR123");  // gets its stored plan back
  const Handle ezy = LoginPilot("EZY9", "10.0.0.3");  // has no plan

  struct Case {
    Handle from;
    const char* line;
    Lines expected;  // all to `from`
  };
  // TOUS in capitals lists every entry; any other argument is matched as text against each entry's
  // date. So lower-case tous matches only the entry dated with that word, and a two-digit year
  // matches none. FP reads the pilot record, not the store, and a pilot without a plan gets an
  // empty one.
  const Case cases[] = {
      {twr, "$CQLFPG_TWR:SERVER:DEPOTFP:TOUS",
       {"$DEPOTFP:LFPG_TWR:AFR123:I:A320:LFPG:LFMN:14/12/2024", "$DEPOTFP:LFPG_TWR:BAW1:V:C172:EGLL:EGKK:15/12/2024",
        "$DEPOTFP:LFPG_TWR:DLH4:I:A319:EDDF:LFPG:14/12/2024", "$DEPOTFP:LFPG_TWR:ODD:x:x:x:x:tous"}},
      {twr, "$CQLFPG_TWR:SERVER:DEPOTFP:14/12/2024",
       {"$DEPOTFP:LFPG_TWR:AFR123:I:A320:LFPG:LFMN:14/12/2024", "$DEPOTFP:LFPG_TWR:DLH4:I:A319:EDDF:LFPG:14/12/2024"}},
      {twr, "$CQLFPG_TWR:SERVER:DEPOTFP:tous", {"$DEPOTFP:LFPG_TWR:ODD:x:x:x:x:tous"}},
      {twr, "$CQLFPG_TWR:SERVER:DEPOTFP:14/12/24", {}},  // dates are compared as text
      {afr, "$CQAFR123:SERVER:DEPOTFPA:15/12/2024", {"$DEPOTFP:AFR123:BAW1:V:C172:EGLL:EGKK:15/12/2024"}},
      {afr, "$CQAFR123:SERVER:DEPOTFPA:TOUS",
       {"$DEPOTFP:AFR123:AFR123:I:A320:LFPG:LFMN:14/12/2024", "$DEPOTFP:AFR123:BAW1:V:C172:EGLL:EGKK:15/12/2024",
        "$DEPOTFP:AFR123:DLH4:I:A319:EDDF:LFPG:14/12/2024", "$DEPOTFP:AFR123:ODD:x:x:x:x:tous"}},
      {twr, "$CQLFPG_TWR:SERVER:FP:AFR123", {"$FPAFR123:LFPG_TWR:I:A320:LFPG:LFMN:14/12/2024"}},
      {twr, "$CQLFPG_TWR:SERVER:FP:EZY9", {"$FPEZY9:LFPG_TWR:"}},
      {twr, "$CQLFPG_TWR:SERVER:FP:BAW1", {}},    // stored, but no pilot record
      {twr, "$CQLFPG_TWR:SERVER:FP:afr123", {}},  // pilot records match the exact callsign
      // The station check: each kind answers only its own kind of station on its own connection.
      {afr, "$CQAFR123:SERVER:DEPOTFP:TOUS", {}},
      {afr, "$CQAFR123:SERVER:FP:EZY9", {}},
      {twr, "$CQLFPG_TWR:SERVER:DEPOTFPA:TOUS", {}},
      {ezy, "$CQLFPG_TWR:SERVER:DEPOTFP:TOUS", {}},
      {twr, "$CQAFR123:SERVER:DEPOTFPA:TOUS", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    facility.ClearSent();
    Send(c.from, c.line);
    EXPECT_EQ(LinesTo(c.from), c.expected);
    EXPECT_EQ(facility.sent().size(), c.expected.size());
  }
}

// The stored callsign differs in case from the login yet is found, so this lookup ignores case.
// The pilot gets the accept line, then the relayed METAR and ZULU (with seconds added), then
// $FPDEPOT. Only the active controller gets the plan.
TEST_F(FlightPlanDepot, ALoginHandsTheStoredPlanBackToThePilotAndTheActiveControllers) {
  state.flightPlans.Append("afr123", "I:A320:LFPG:LFMN:14/12/2024");
  const Handle twr = LoginAtc("LFPG_TWR");
  const Handle idle = LoginAtc("EGLL_CTR", "10.0.0.3");
  MarkAtcInactive("EGLL_CTR");
  const Handle meteo = LoginMeteo();
  Send(meteo, "METAR:SERVER:METO:LFPG 141000Z 27010KT");
  Send(meteo, "ZULU:SERVER:METO:14:30");
  facility.ClearSent();

  const Handle pilot = LoginPilot("AFR123");

  EXPECT_EQ(LinesTo(pilot), (Lines{"#TMserver:AFR123:KEL-MORANT connexion accept\xE9" "e",
                                   "METAR:LFPG 141000Z 27010KT", "ZULU:14:30:00",
                                   "$FPDEPOT:AFR123:I:A320:LFPG:LFMN:14/12/2024"}));
  EXPECT_EQ(LinesTo(twr), (Lines{"$FPAFR123:LFPG_TWR:I:A320:LFPG:LFMN:14/12/2024"}));
  EXPECT_TRUE(LinesTo(idle).empty());
  EXPECT_EQ(Pilot("AFR123").flightPlan, "I:A320:LFPG:LFMN:14/12/2024");
  EXPECT_EQ(state.flightPlans.fpCallsigns, (Texts{"afr123"}));
}

// Only plans held by pilot records are pushed, including the record whose connection closed; a
// plan found only in the store is not. The push comes once per controller login: a later tick
// sends nothing until the controller logs in again.
TEST_F(FlightPlanDepot, TheNextTickPushesThePlansThatPilotRecordsHoldToANewController) {
  const Handle afr = LoginPilot("AFR123");
  FilePlan(afr, "AFR123", kPlan);
  LoginPilot("EZY9", "10.0.0.3");  // no plan
  const Handle baw = LoginPilot("BAW1", "10.0.0.4");
  FilePlan(baw, "BAW1", kOtherPlan);
  facility.PeerClose(baw);  // an inactive record's plan is pushed too
  state.flightPlans.Append("DLH4", "I:A319:EDDF:LFPG:14/12/2024");  // stored only: not pushed
  const Handle twr = LoginAtc("LFPG_TWR");
  facility.ClearSent();
  const Lines pushed = {"$FPAFR123:LFPG_TWR:I:A320:LFPG:LFMN:14/12/2024:1030:FL350",
                        "$FPBAW1:LFPG_TWR:V:C172:EGLL:EGKK:15/12/2024:0800:A025"};

  Timer2Timer(state);
  EXPECT_EQ(LinesTo(twr), pushed);

  facility.ClearSent();
  clock.Advance(std::chrono::seconds(10));
  Timer2Timer(state);
  EXPECT_TRUE(LinesTo(twr).empty());

  // Logging in again asks for the push again.
  facility.PeerClose(twr);
  const Handle again = LoginAtc("LFPG_TWR");
  facility.ClearSent();
  clock.Advance(std::chrono::seconds(10));
  Timer2Timer(state);
  EXPECT_EQ(LinesTo(again), pushed);
}

// The controller is logged in before the pilot. The login's hand-back and the same tick's push
// both reach it, so it sees the identical line twice.
TEST_F(FlightPlanDepot, AControllerGetsAPlanTwiceFromAHandBackAndThePushOfTheSameTick) {
  state.flightPlans.Append("AFR123", "I:A320:LFPG:LFMN:14/12/2024");
  const Handle twr = LoginAtc("LFPG_TWR");
  facility.ClearSent();
  LoginPilot("AFR123");
  Timer2Timer(state);
  EXPECT_EQ(LinesTo(twr), (Lines{"$FPAFR123:LFPG_TWR:I:A320:LFPG:LFMN:14/12/2024",
                                 "$FPAFR123:LFPG_TWR:I:A320:LFPG:LFMN:14/12/2024"}));
}

// The purge empties the store, but the closed pilot record still holds the old plan. The new login
// finds nothing to hand back, while both the tick push and the FP query read the record and send
// that plan.
TEST_F(FlightPlanDepot, APilotRecordKeepsAPlanThePurgeDroppedFromTheStore) {
  const Handle first = LoginPilot("AFR123");
  FilePlan(first, "AFR123", "I:A320:LFPG:LFMN:13/12/2024");
  facility.PeerClose(first);
  // Today is 14/12/2024 here, so the plan dated the 13th leaves the store.
  PurgeFlightPlans(state.flightPlans, EncodeDate(2024, 12, 14), state.format);
  ASSERT_EQ(state.flightPlans.size(), 0u);

  const Handle pilot = LoginPilot("AFR123");
  const Handle twr = LoginAtc("LFPG_TWR");
  Timer2Timer(state);
  Send(twr, "$CQLFPG_TWR:SERVER:FP:AFR123");

  EXPECT_EQ(LinesTo(pilot), (Lines{"#TMserver:AFR123:KEL-MORANT connexion accept\xE9" "e"}));
  EXPECT_EQ(LinesTo(twr), (Lines{"#TMserver:LFPG_TWR:KEL-MORANT connexion accept\xE9" "e",
                                 "#TMserver:LFPG_TWR:KEL-MORANT connexion accept\xE9" "e",
                                 "$FPAFR123:LFPG_TWR:I:A320:LFPG:LFMN:13/12/2024",
                                 "$FPAFR123:LFPG_TWR:I:A320:LFPG:LFMN:13/12/2024"}));
}

}  // namespace
}  // namespace kel::test
