/*
 * Tests the server's session rules through ProtocolFixture. They cover the three single-place
 * logins (run once per row of a table), pilot and controller logins, what a closing connection
 * ends, the administrator's lists, and how the dispatcher treats unknown or short packets and
 * masks passwords in its log. Each test connects handles on the fake facility, sends protocol
 * lines, then checks three things: the lines each handle received, which handles were closed, and
 * the ServerState records. The fixture clock reads 09:30:05 until a test advances it. That is why
 * times in expected lines are fixed.
 */
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/Dispatcher.h"
#include "protocol/ServerEvents.h"
#include "support/ProtocolFixture.h"

namespace kel::test {
namespace {

using Lines = std::vector<std::string>;

// The literal is split after the hex escape because a hex escape consumes every following hex
// digit, and the letter e is one. Written together, the escape would take in that letter too and
// no longer fit in a char. Every refused credential, for slots and stations alike, receives
// exactly this one line.
const std::string kRefused = "$ERserver:connexion refus\xE9" "e";

// Pilots receive this line once on login and controllers twice, so expected lists repeat it for
// controllers.
std::string Welcome(const std::string& callsign) {
  return "#TMserver:" + callsign + ":KEL-MORANT connexion accept\xE9" "e";
}

// The refusal sent when a login names a callsign whose record is still active in the same table.
std::string Duplicate(const std::string& callsign) {
  return "$ERserver:" + callsign + ":callsign d\xE9j\xE0 pr\xE9sent";
}

// Field order for a pilot login: callsign joined to the kind, then SERVER, the server name, the
// password and three info fields.
std::string PilotLine(const std::string& callsign) {
  return "#AP" + callsign + ":SERVER:KEL-MORANT:pilotpw:info1:info2:info3";
}

// A controller login puts the server name second and the password fifth, unlike the pilot's.
// Several refusal cases below rely on these positions.
std::string AtcLine(const std::string& callsign) { return "#AA" + callsign + ":KEL-MORANT:x:y:pilotpw"; }

// Searches the whole closed list, so a test need not know in what order the facility closed
// handles.
bool WasClosed(const FakeFacility& facility, Handle handle) {
  return std::find(facility.closed().begin(), facility.closed().end(), handle) != facility.closed().end();
}

// ---------------------------------------------------------------------------------------------
// The three single-place logins share one shape; each row is one kind.

struct SlotCase {
  // Used as the suffix of each instantiated test's name.
  const char* name;
  // The whole first field of the login line, kind prefix included.
  std::string kind;
  std::string password;
  // Each row's otherPassword is a real password of a different slot, so the test proves passwords
  // are not shared across these kinds. The one exception is the AI controller, which shares the
  // admin password.
  std::string otherPassword;  // another kind's password, which must not open this slot
  Lines accepted;             // everything the new holder receives with an empty registry
  // Sent both to a second connection while the slot is held and to the holder itself logging in
  // again.
  std::string alreadyConnected;
  // Member pointer into ServerState, so one test body can read whichever slot the current row is
  // about.
  t_slot ServerState::*slot;
  // Optional so that "unset" (nullopt) and "set to empty" stay distinct. The Admin and ControlAI
  // rows both point at adminPassword.
  std::optional<std::string> ServerState::*setting;
};

// The admin welcome also carries the date and is followed by the three list counts, each 0 because
// no station is logged in yet.
const SlotCase kSlotCases[] = {
    {"Meteo", "#CMETEO", "meteopw", "adminpw",
     {"#TMserver:METO:KEL-MORANT connexion accept\xE9" "e:09:30:05"},
     "$ERserver:meteo d\xE9j\xE0 connect\xE9", &ServerState::meteo, &ServerState::meteoPassword},
    {"Admin", "#CADMIN", "adminpw", "meteopw",
     {"#TMserver:ADMINISTRATEUR:KEL-MORANT connexion accept\xE9" "e:09:30:05:14/12/2024",
      "$ADMIN:KEL-MORANT:NEWPLIST:0", "$ADMIN:KEL-MORANT:NEWALIST:0", "$ADMIN:KEL-MORANT:NEWMLIST:0"},
     "$ERserver:administrateur d\xE9j\xE0 connect\xE9", &ServerState::admin, &ServerState::adminPassword},
    // The AI controller shares the administrator's password.
    {"ControlAI", "#CControlAI", "adminpw", "meteopw",
     {"#TMserver:AI:KEL-MORANT connexion accept\xE9" "e:09:30:05"},
     "$ERserver:control AI d\xE9j\xE0 connect\xE9", &ServerState::controlAI, &ServerState::adminPassword},
};

// Parameterised over kSlotCases; every TEST_P below runs once per row.
class SlotLoginTest : public ProtocolFixture, public ::testing::WithParamInterface<SlotCase> {
 protected:
  // For the Meteo row, Login("KEL-MORANT", "meteopw") gives "#CMETEO:SERVER:KEL-MORANT:meteopw".
  std::string Login(const std::string& server, const std::string& password) const {
    return GetParam().kind + ":SERVER:" + server + ":" + password;
  }
  // A default address lets tests that only care about the slot skip it, while others check the
  // stored address.
  Handle LoginRight(const std::string& address = "10.0.0.5") {
    return ConnectAndSend(Login("KEL-MORANT", GetParam().password), address);
  }
  // Reads the row's slot through the member pointer, so it always reflects current state.
  const t_slot& Slot() const { return state.*GetParam().slot; }
};

TEST_P(SlotLoginTest, RightCredentialsTakeTheSlotAndAreWelcomed) {
  const Handle h = LoginRight("10.0.0.5");
  EXPECT_EQ(LinesTo(h), GetParam().accepted);
  EXPECT_TRUE(Slot().connected);
  EXPECT_EQ(Slot().handle, h);
  EXPECT_EQ(Slot().address, "10.0.0.5");
  EXPECT_TRUE(facility.closed().empty());
}

// The wrong pairs show that both fields must match exactly. Case changes, a trailing space, one
// extra or one missing character, an empty field, the client password and another slot's password
// are all refused.
TEST_P(SlotLoginTest, WrongServerNameOrPasswordIsRefusedAndClosed) {
  const std::string& pw = GetParam().password;
  const std::pair<std::string, std::string> wrong[] = {
      {"kel-morant", pw},         {"KEL-MORANT ", pw},        {"KEL-MORANT", "ADMINPW"},
      {"KEL-MORANT", pw + "x"},   {"KEL-MORANT", pw.substr(0, pw.size() - 1)},
      {"KEL-MORANT", ""},         {"KEL-MORANT", "pilotpw"},  {"KEL-MORANT", GetParam().otherPassword},
  };
  // SCOPED_TRACE names the failing pair in any assertion message inside the loop.
  for (const auto& [server, password] : wrong) {
    SCOPED_TRACE(server + " / " + password);
    // Each attempt uses a fresh handle; clearing keeps earlier attempts' lines out of the
    // facility's record.
    facility.ClearSent();
    const Handle h = ConnectAndSend(Login(server, password));
    EXPECT_EQ(LinesTo(h), Lines{kRefused});
    EXPECT_TRUE(WasClosed(facility, h));
    EXPECT_FALSE(Slot().connected);
  }
}

// With the setting unset, even a login whose password field is empty is refused and closed.
TEST_P(SlotLoginTest, UnsetPasswordMatchesNothingEvenAnEmptyField) {
  state.*GetParam().setting = std::nullopt;
  const Handle h = ConnectAndSend(Login("KEL-MORANT", ""));
  EXPECT_EQ(LinesTo(h), Lines{kRefused});
  EXPECT_EQ(facility.closed(), std::vector<Handle>{h});
  EXPECT_FALSE(Slot().connected);
}

// An empty string is a configured password, and an empty field matches it.
TEST_P(SlotLoginTest, EmptyPasswordIsAPassword) {
  state.*GetParam().setting = std::string();
  const Handle h = ConnectAndSend(Login("KEL-MORANT", ""));
  EXPECT_EQ(LinesTo(h), GetParam().accepted);
  EXPECT_TRUE(Slot().connected);
}

// A held slot refuses a newcomer before checking its credentials. The newcomer is closed, while
// the holder keeps the slot and its handle.
TEST_P(SlotLoginTest, TakenSlotRefusesAnotherConnectionWhateverItsCredentials) {
  const Handle holder = LoginRight();
  for (const std::string& password : {GetParam().password, std::string("wrong")}) {
    SCOPED_TRACE(password);
    const Handle h = ConnectAndSend(Login("KEL-MORANT", password));
    EXPECT_EQ(LinesTo(h), Lines{GetParam().alreadyConnected});
    EXPECT_TRUE(WasClosed(facility, h));
    EXPECT_FALSE(WasClosed(facility, holder));
    EXPECT_TRUE(Slot().connected);
    EXPECT_EQ(Slot().handle, holder);
  }
}

// The holder sending its own login again is refused like anyone else. It is closed and the slot
// becomes free.
TEST_P(SlotLoginTest, HolderLoggingInAgainIsRefusedAndLosesTheSlot) {
  const Handle holder = LoginRight();
  facility.ClearSent();
  Send(holder, Login("KEL-MORANT", GetParam().password));
  EXPECT_EQ(LinesTo(holder), Lines{GetParam().alreadyConnected});
  EXPECT_EQ(facility.closed(), std::vector<Handle>{holder});
  EXPECT_FALSE(Slot().connected);
}

// Ending the holder's connection frees the slot. The next holder's handle and address replace the
// old ones.
TEST_P(SlotLoginTest, SlotIsFreeAgainAfterItsConnectionEnds) {
  const Handle first = LoginRight();
  facility.PeerClose(first);
  EXPECT_FALSE(Slot().connected);
  const Handle second = LoginRight("10.0.0.6");
  EXPECT_EQ(LinesTo(second), GetParam().accepted);
  EXPECT_TRUE(Slot().connected);
  EXPECT_EQ(Slot().handle, second);
  EXPECT_EQ(Slot().address, "10.0.0.6");
}

// The name generator turns the row name into the test suffix, for example
// Slots/SlotLoginTest.EmptyPasswordIsAPassword/Admin.
INSTANTIATE_TEST_SUITE_P(Slots, SlotLoginTest, ::testing::ValuesIn(kSlotCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Pilot and controller logins.

class StationLoginTest : public ProtocolFixture {};

// A new pilot record starts active, with connectTime and lastSeen both set to the login time.
TEST_F(StationLoginTest, PilotIsWelcomedOnceAndItsRecordWritten) {
  const Handle h = ConnectAndSend("#APAFR1:SERVER:KEL-MORANT:pilotpw:one:two:three", "10.0.0.4");
  EXPECT_EQ(LinesTo(h), Lines{Welcome("AFR1")});
  ASSERT_EQ(state.avions.size(), 1u);
  const t_avion& p = state.avions[0];
  EXPECT_EQ(p.callsign, "AFR1");
  EXPECT_TRUE(p.active);
  EXPECT_EQ(p.handle, h);
  EXPECT_EQ(p.address, "10.0.0.4");
  EXPECT_EQ(p.loginInfo1, "one");
  EXPECT_EQ(p.loginInfo2, "two");
  EXPECT_EQ(p.loginInfo3, "three");
  EXPECT_EQ(state.TimeText(p.connectTime), "09:30:05");
  EXPECT_EQ(state.TimeText(p.lastSeen), "09:30:05");
  EXPECT_TRUE(state.atcs.empty());
}

// A new controller is welcomed twice, starts with range 0 and has a flight-plan push pending.
TEST_F(StationLoginTest, ControllerIsWelcomedTwiceAndItsRecordWritten) {
  const Handle h = ConnectAndSend("#AALFPG_TWR:KEL-MORANT:x:y:pilotpw", "10.0.0.2");
  EXPECT_EQ(LinesTo(h), (Lines{Welcome("LFPG_TWR"), Welcome("LFPG_TWR")}));
  ASSERT_EQ(state.atcs.size(), 1u);
  const t_atc& a = state.atcs[0];
  EXPECT_EQ(a.callsign, "LFPG_TWR");
  EXPECT_TRUE(a.active);
  EXPECT_TRUE(a.fpPushPending);
  EXPECT_EQ(a.handle, h);
  EXPECT_EQ(a.address, "10.0.0.2");
  EXPECT_EQ(a.range, 0);
  EXPECT_TRUE(state.avions.empty());
}

// The controller-field cases show that the server name and password are read only from their own
// positions.
TEST_F(StationLoginTest, WrongServerNameOrPasswordIsRefusedAndClosed) {
  const char* lines[] = {
      "#APAFR1:SERVER:kel-morant:pilotpw:a:b:c",
      "#APAFR1:SERVER:KEL-MORANT:PILOTPW:a:b:c",
      "#APAFR1:SERVER:KEL-MORANT:adminpw:a:b:c",
      "#APAFR1:SERVER:KEL-MORANT:pilotpw2:a:b:c",
      "#APAFR1:KEL-MORANT:SERVER:pilotpw:a:b:c",  // server name in the controller's field
      "#AALFPG:kel-morant:x:y:pilotpw",
      "#AALFPG:KEL-MORANT:x:y:Pilotpw",
      "#AALFPG:KEL-MORANT:x:pilotpw:y",  // password in the pilot's field
      "#AALFPG:x:KEL-MORANT:y:pilotpw",  // server name in the pilot's field
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    facility.ClearSent();
    const Handle h = ConnectAndSend(line);
    EXPECT_EQ(LinesTo(h), Lines{kRefused});
    EXPECT_TRUE(WasClosed(facility, h));
  }
  EXPECT_TRUE(state.avions.empty());
  EXPECT_TRUE(state.atcs.empty());
}

// Without a client password, no pilot or controller login is accepted, even with an empty password
// field.
TEST_F(StationLoginTest, UnsetClientPasswordRefusesPilotsAndControllers) {
  state.clientPassword = std::nullopt;
  for (const char* line : {"#APAFR1:SERVER:KEL-MORANT::a:b:c", "#AALFPG:KEL-MORANT:x:y:"}) {
    SCOPED_TRACE(line);
    const Handle h = ConnectAndSend(line);
    EXPECT_EQ(LinesTo(h), Lines{kRefused});
    EXPECT_TRUE(WasClosed(facility, h));
  }
  EXPECT_TRUE(state.avions.empty());
  EXPECT_TRUE(state.atcs.empty());
}

// Each row picks a line builder and which table to inspect, so one loop checks the duplicate rule
// for both kinds.
TEST_F(StationLoginTest, ActiveCallsignIsRefusedAndTheActiveSessionKept) {
  struct Kind {
    const char* name;
    std::string (*line)(const std::string&);
    bool pilot;
  };
  for (const Kind& kind : {Kind{"pilot", PilotLine, true}, Kind{"controller", AtcLine, false}}) {
    SCOPED_TRACE(kind.name);
    const Handle first = ConnectAndSend(kind.line("DUP1"));
    facility.ClearSent();
    const Handle second = ConnectAndSend(kind.line("DUP1"));
    EXPECT_EQ(LinesTo(second), Lines{Duplicate("DUP1")});
    EXPECT_TRUE(WasClosed(facility, second));
    EXPECT_FALSE(WasClosed(facility, first));
    // The active holder gets nothing when a duplicate is refused.
    EXPECT_TRUE(LinesTo(first).empty());
    // Find returns an empty optional when the callsign is absent, which the ASSERT below catches
    // before indexing.
    const auto index = kind.pilot ? state.avions.Find("DUP1") : state.atcs.Find("DUP1");
    ASSERT_TRUE(index);
    const bool active = kind.pilot ? state.avions[*index].active : state.atcs[*index].active;
    const Handle handle = kind.pilot ? state.avions[*index].handle : state.atcs[*index].handle;
    EXPECT_TRUE(active);
    EXPECT_EQ(handle, first);
  }
  EXPECT_EQ(state.avions.size(), 1u);
  EXPECT_EQ(state.atcs.size(), 1u);
}

// Callsign matching is case-sensitive and per table: "AFR1" and "afr1" are two pilots, and a
// controller may reuse a pilot's callsign.
TEST_F(StationLoginTest, CallsignsDifferingInCaseOrTableAreDistinct) {
  const Handle pilot = LoginPilot("AFR1");
  const Handle lower = LoginPilot("afr1");
  const Handle atc = LoginAtc("AFR1");
  EXPECT_EQ(LinesTo(pilot), Lines{Welcome("AFR1")});
  EXPECT_EQ(LinesTo(lower), Lines{Welcome("afr1")});
  EXPECT_EQ(LinesTo(atc), (Lines{Welcome("AFR1"), Welcome("AFR1")}));
  EXPECT_EQ(state.avions.size(), 2u);
  EXPECT_EQ(state.atcs.size(), 1u);
  EXPECT_TRUE(facility.closed().empty());
}

// The empty callsign is stored and guarded against duplicates like any other.
TEST_F(StationLoginTest, EmptyCallsignIsACallsign) {
  const Handle first = ConnectAndSend("#AP:SERVER:KEL-MORANT:pilotpw:a:b:c");
  EXPECT_EQ(LinesTo(first), Lines{Welcome("")});
  const Handle second = ConnectAndSend("#AP:SERVER:KEL-MORANT:pilotpw:a:b:c");
  EXPECT_EQ(LinesTo(second), Lines{Duplicate("")});
  EXPECT_EQ(facility.closed(), std::vector<Handle>{second});
  ASSERT_EQ(state.avions.size(), 1u);
  EXPECT_EQ(state.avions[0].callsign, "");
}

// A returning pilot takes its old record at index 0 back rather than getting a new one. Its login
// info and address are replaced, and position fields from its last report stay. connectTime is
// 09:30:05 plus the 30 seconds advanced, so 09:30:35.
TEST_F(StationLoginTest, ReturningPilotGetsItsRecordBackWithItsLastReport) {
  const Handle before = LoginPilot("AFR1", "10.0.0.1");
  Send(before, "@N:AFR1:7000:1:49.5:2.5:35000:450:0:0:F10");
  LoginPilot("OTHER");
  facility.PeerClose(before);
  clock.Advance(std::chrono::seconds(30));

  const Handle after = ConnectAndSend("#APAFR1:SERVER:KEL-MORANT:pilotpw:n1:n2:n3", "10.0.0.3");
  EXPECT_EQ(LinesTo(after), Lines{Welcome("AFR1")});
  ASSERT_EQ(state.avions.size(), 2u);
  const t_avion& p = state.avions[0];
  EXPECT_TRUE(p.active);
  EXPECT_EQ(p.handle, after);
  EXPECT_EQ(p.address, "10.0.0.3");
  EXPECT_EQ(p.loginInfo2, "n2");
  EXPECT_EQ(p.latitude, 49.5f);
  EXPECT_EQ(p.longitude, 2.5f);
  EXPECT_EQ(p.posField2, "7000");
  EXPECT_EQ(p.posField10, "F10");
  EXPECT_EQ(state.TimeText(p.connectTime), "09:30:35");
}

// A returning controller likewise keeps its range and position fields from before its disconnect.
TEST_F(StationLoginTest, ReturningControllerKeepsItsRangeAndPosition) {
  const Handle before = LoginAtc("LFPG_TWR");
  Send(before, "%LFPG_TWR:f1:f2:40:f4:48.5:2.5:7");
  facility.PeerClose(before);
  ASSERT_FALSE(state.atcs[0].active);
  const Handle after = LoginAtc("LFPG_TWR", "10.0.0.6");
  ASSERT_EQ(state.atcs.size(), 1u);
  const t_atc& a = state.atcs[0];
  EXPECT_TRUE(a.active);
  EXPECT_EQ(a.handle, after);
  EXPECT_EQ(a.address, "10.0.0.6");
  EXPECT_EQ(a.range, 40);
  EXPECT_EQ(a.latitude, 48.5f);
  EXPECT_EQ(a.posField7, 7);
}

// Expected order: welcome, each stored METAR, the zulu time, the pilot's stored plan, the plan
// pushed to the active controller, then the administrator's refreshed pilot list.
TEST_F(StationLoginTest, PilotLoginSendsWeatherZuluStoredPlanThenTheAdministratorsList) {
  state.metar.Store("LFPG 141200Z 27010KT");
  state.metar.Store("LFBO 141200Z 18005KT");
  state.zulu.Set(EncodeTime(14, 30, 0), CurrentTime(clock), clock.Steady());
  state.flightPlans.File("AFR1", "PLAN-A");
  const Handle atc = LoginAtc("LFPG_TWR");
  const Handle admin = LoginAdmin();
  facility.ClearSent();

  const Handle pilot = LoginPilot("AFR1");
  // The PLIST line ends in an empty field because AFR1 has sent no position report yet.
  const std::vector<FakeFacility::Sent> expected = {
      {pilot, Welcome("AFR1")},
      {pilot, "METAR:LFPG 141200Z 27010KT"},
      {pilot, "METAR:LFBO 141200Z 18005KT"},
      {pilot, "ZULU:14:30:00"},
      {pilot, "$FPDEPOT:AFR1:PLAN-A"},
      {atc, "$FPAFR1:LFPG_TWR:PLAN-A"},
      {admin, "$ADMIN:KEL-MORANT:NEWPLIST:1"},
      {admin, "$ADMIN:KEL-MORANT:PLIST:AFR1:10.0.0.1:09:30:05:09:30:05:info2:info3:"},
  };
  EXPECT_EQ(facility.sent(), expected);
  EXPECT_EQ(state.avions[0].flightPlan, "PLAN-A");
}

// A refused login on a connection that already holds a pilot closes it, and closing ends that
// pilot's session too.
TEST_F(StationLoginTest, RefusedLoginClosesAndEndsWhatTheConnectionHeld) {
  const Handle h = LoginPilot("AFR1");
  Send(h, "#AALFPG:KEL-MORANT:x:y:wrong");
  EXPECT_EQ(facility.closed(), std::vector<Handle>{h});
  EXPECT_FALSE(state.avions[0].active);
  EXPECT_TRUE(state.atcs.empty());
}

// ---------------------------------------------------------------------------------------------
// The end of a connection.

class ReleaseTest : public ProtocolFixture {
 protected:
  // Dereferences Find directly, so the callsign must already have a record.
  bool PilotActive(const std::string& callsign) const { return state.avions[*state.avions.Find(callsign)].active; }
};

// A connection with no login holds nothing, so closing it sends no lines and leaves every record
// and slot as it was.
TEST_F(ReleaseTest, ConnectionThatNeverLoggedInChangesNothing) {
  const Handle pilot = LoginPilot("AFR1");
  const Handle admin = LoginAdmin();
  const Handle stranger = facility.Connect();
  facility.ClearSent();
  facility.PeerClose(stranger);
  EXPECT_TRUE(facility.sent().empty());
  EXPECT_TRUE(state.avions[0].active);
  EXPECT_EQ(state.avions[0].handle, pilot);
  EXPECT_TRUE(state.admin.connected);
  EXPECT_EQ(state.admin.handle, admin);
}

// AAA is index 0, MID 1 and BBB 2, with AAA and BBB on one handle. Only BBB, the higher index,
// ends. The admin list then shows two pilots, AAA and MID.
TEST_F(ReleaseTest, ConnectionHoldingTwoPilotsEndsOnlyTheHigherIndex) {
  const Handle shared = LoginPilot("AAA");
  LoginPilot("MID");
  Send(shared, PilotLine("BBB"));
  const Handle admin = LoginAdmin();
  facility.ClearSent();

  facility.PeerClose(shared);
  EXPECT_TRUE(PilotActive("AAA"));
  EXPECT_TRUE(PilotActive("MID"));
  EXPECT_FALSE(PilotActive("BBB"));
  EXPECT_EQ(LinesTo(admin), (Lines{"$ADMIN:KEL-MORANT:NEWPLIST:2",
                                   "$ADMIN:KEL-MORANT:PLIST:AAA:10.0.0.1:09:30:05:09:30:05:info2:info3:",
                                   "$ADMIN:KEL-MORANT:PLIST:MID:10.0.0.1:09:30:05:09:30:05:info2:info3:"}));
}

// After OLD logs in on shared, both records carry that handle. Closing it still ends NEW at index
// 1, not the record that took the handle last.
TEST_F(ReleaseTest, HigherIndexWinsEvenWhenALowerRecordTookTheHandleLater) {
  // OLD (index 0) logs in again on NEW's connection after NEW (index 1) did.
  const Handle first = LoginPilot("OLD");
  facility.PeerClose(first);
  const Handle shared = LoginPilot("NEW");
  Send(shared, PilotLine("OLD"));
  ASSERT_EQ(state.avions[0].handle, shared);
  facility.PeerClose(shared);
  EXPECT_TRUE(PilotActive("OLD"));
  EXPECT_FALSE(PilotActive("NEW"));
}

// One connection holding a pilot and a controller ends both. The admin receives the pilot list
// before the controller list.
TEST_F(ReleaseTest, PilotAndControllerOnOneConnectionBothEndPilotListFirst) {
  const Handle shared = LoginPilot("AFR1");
  Send(shared, AtcLine("LFPG_TWR"));
  const Handle admin = LoginAdmin();
  facility.ClearSent();
  facility.PeerClose(shared);
  EXPECT_FALSE(state.avions[0].active);
  EXPECT_FALSE(state.atcs[0].active);
  EXPECT_EQ(LinesTo(admin), (Lines{"$ADMIN:KEL-MORANT:NEWPLIST:0", "$ADMIN:KEL-MORANT:NEWALIST:0"}));
}

// Each slot is freed only when its own handle closes.
TEST_F(ReleaseTest, SlotsFreeOnlyForTheirOwnHandle) {
  const Handle meteo = LoginMeteo();
  const Handle admin = LoginAdmin();
  const Handle ai = LoginControlAI();
  facility.PeerClose(admin);
  EXPECT_FALSE(state.admin.connected);
  EXPECT_TRUE(state.meteo.connected);
  EXPECT_TRUE(state.controlAI.connected);
  facility.PeerClose(meteo);
  EXPECT_FALSE(state.meteo.connected);
  EXPECT_TRUE(state.controlAI.connected);
  facility.PeerClose(ai);
  EXPECT_FALSE(state.controlAI.connected);
  // A freed slot keeps its last handle.
  EXPECT_EQ(state.admin.handle, admin);
}

// Returns 0 when no record matches, and the matching record's handle otherwise. Matching is exact,
// and a record that is no longer active still yields its last handle.
TEST_F(ReleaseTest, FindPilotHandle) {
  EXPECT_EQ(state.FindPilotHandle("AFR1"), 0);
  const Handle gone = LoginPilot("AFR1");
  const Handle live = LoginPilot("BAW2");
  facility.PeerClose(gone);
  const struct {
    const char* callsign;
    Handle expected;
  } cases[] = {{"AFR1", gone}, {"BAW2", live}, {"afr1", 0}, {"AFR", 0}, {"AFR12", 0}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.callsign);
    EXPECT_EQ(state.FindPilotHandle(c.callsign), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// The administrator's lists.

class AdminListTest : public ProtocolFixture {};

// The admin login lists only active stations, in table order, so GONE is absent. AFR1 shows
// 09:30:15 as last seen after the 10-second advance, with F10 as its last field. BAW2 never
// reported, so its field is empty. The METAR list is keyed by the text's first word, and ZULU
// comes last.
TEST_F(AdminListTest, LoginListsActivePilotsControllersAndMetarsInTableOrder) {
  const Handle afr = LoginPilot("AFR1", "10.0.0.1");
  LoginPilot("BAW2", "10.0.0.3");
  const Handle gone = LoginPilot("GONE", "10.0.0.4");
  const Handle twr = LoginAtc("LFPG_TWR", "10.0.0.2");
  // Advances the clock after the logins, so connect times stay 09:30:05 while the later reports
  // stamp 09:30:15.
  clock.Advance(std::chrono::seconds(10));
  Send(afr, "@S:AFR1:7000:1:49.0:2.0:35000:450:0:0:F10");
  Send(twr, "%LFPG_TWR:a:b:20:c:48.0:2.0:0");
  facility.PeerClose(gone);
  state.metar.Store("LFPG 141200Z 27010KT");
  state.zulu.Set(EncodeTime(14, 30, 0), CurrentTime(clock), clock.Steady());

  const Handle admin = LoginAdmin();
  EXPECT_EQ(LinesTo(admin),
            (Lines{"#TMserver:ADMINISTRATEUR:KEL-MORANT connexion accept\xE9" "e:09:30:05:14/12/2024",
                   "$ADMIN:KEL-MORANT:NEWPLIST:2",
                   "$ADMIN:KEL-MORANT:PLIST:AFR1:10.0.0.1:09:30:05:09:30:15:info2:info3:F10",
                   "$ADMIN:KEL-MORANT:PLIST:BAW2:10.0.0.3:09:30:05:09:30:05:info2:info3:",
                   "$ADMIN:KEL-MORANT:NEWALIST:1",
                   "$ADMIN:KEL-MORANT:ALIST:LFPG_TWR:10.0.0.2:09:30:05:09:30:15",
                   "$ADMIN:KEL-MORANT:NEWMLIST:1",
                   "$ADMIN:KEL-MORANT:MLIST:LFPG:LFPG 141200Z 27010KT",
                   "ZULU:14:30:00"}));
}

// Each step is checked for only the lines it caused. Logins and disconnects resend the full list
// of their own kind, and refused logins send the admin nothing.
TEST_F(AdminListTest, StationLoginsAndDisconnectsEachSendTheirOwnList) {
  const Handle admin = LoginAdmin();
  const struct {
    const char* name;
    std::function<void()> event;
    Lines expected;
  } steps[] = {
      {"pilot login", [&] { LoginPilot("AFR1", "10.0.0.1"); },
       {"$ADMIN:KEL-MORANT:NEWPLIST:1", "$ADMIN:KEL-MORANT:PLIST:AFR1:10.0.0.1:09:30:05:09:30:05:info2:info3:"}},
      {"second pilot login", [&] { LoginPilot("BAW2", "10.0.0.3"); },
       {"$ADMIN:KEL-MORANT:NEWPLIST:2", "$ADMIN:KEL-MORANT:PLIST:AFR1:10.0.0.1:09:30:05:09:30:05:info2:info3:",
        "$ADMIN:KEL-MORANT:PLIST:BAW2:10.0.0.3:09:30:05:09:30:05:info2:info3:"}},
      {"controller login", [&] { LoginAtc("LFPG_TWR", "10.0.0.2"); },
       {"$ADMIN:KEL-MORANT:NEWALIST:1", "$ADMIN:KEL-MORANT:ALIST:LFPG_TWR:10.0.0.2:09:30:05:09:30:05"}},
      {"refused duplicate login", [&] { LoginPilot("AFR1"); }, {}},
      {"refused password", [&] { ConnectAndSend("#APX:SERVER:KEL-MORANT:bad:a:b:c"); }, {}},
      {"pilot disconnect", [&] { facility.PeerClose(state.avions[0].handle); },
       {"$ADMIN:KEL-MORANT:NEWPLIST:1", "$ADMIN:KEL-MORANT:PLIST:BAW2:10.0.0.3:09:30:05:09:30:05:info2:info3:"}},
      {"controller disconnect", [&] { facility.PeerClose(state.atcs[0].handle); }, {"$ADMIN:KEL-MORANT:NEWALIST:0"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    facility.ClearSent();
    step.event();
    EXPECT_EQ(LinesTo(admin), step.expected);
  }
}

// With no administrator connected, logins and disconnects send list lines to no one; only the
// welcomes go out.
TEST_F(AdminListTest, NoAdministratorNoList) {
  const Handle admin = LoginAdmin();
  facility.PeerClose(admin);
  facility.ClearSent();
  const Handle pilot = LoginPilot("AFR1");
  facility.PeerClose(pilot);
  const Handle atc = LoginAtc("LFPG_TWR");
  EXPECT_EQ(facility.sent(), (std::vector<FakeFacility::Sent>{{pilot, Welcome("AFR1")},
                                                              {atc, Welcome("LFPG_TWR")},
                                                              {atc, Welcome("LFPG_TWR")}}));
}

// ---------------------------------------------------------------------------------------------
// The dispatcher and the pump.

class DispatchTest : public ProtocolFixture {
 protected:
  // The admin logs in last and the sent lines are then cleared, so tests start with nothing
  // queued. logSize records the log length so NewLogLines shows only what the test itself caused.
  void SetUp() override {
    pilot = LoginPilot("AFR1");
    atc = LoginAtc("LFPG_TWR");
    Send(atc, "%LFPG_TWR:a:b:100:c:49.0:2.0:0");
    Send(pilot, "@N:AFR1:7000:1:49.0:2.0:35000:450:0:0:F10");
    admin = LoginAdmin();
    facility.ClearSent();
    logSize = LogLines().size();
  }
  Lines NewLogLines() const {
    const Lines all = LogLines();
    // The cast matches the iterator's signed difference type; logSize never exceeds the size read
    // here, because the log only grows.
    return Lines(all.begin() + static_cast<long>(logSize), all.end());
  }

  Handle pilot = 0;
  Handle atc = 0;
  Handle admin = 0;
  std::size_t logSize = 0;
};

// Dispatch matches kinds by exact, case-sensitive prefix. Lower-case kinds, longer or shorter
// prefixes, leading spaces, empty lines and unknown words are dropped with no reply, no log line,
// no stored change and no close.
TEST_F(DispatchTest, KindsThatMatchNoTestAreIgnoredSilently) {
  const struct {
    Handle* from;
    const char* line;
  } cases[] = {
      {&pilot, "#apAFR9:SERVER:KEL-MORANT:pilotpw:a:b:c"},
      {&pilot, "#Ap"},
      {&pilot, "@SX:AFR1:7000:1:49.0:2.0:35000:450:0:0:F10"},
      {&pilot, "@s:AFR1:7000:1:49.0:2.0:35000:450:0:0:F10"},
      {&pilot, " @S:AFR1:7000:1:49.0:2.0:35000:450:0:0:F10"},
      {&pilot, "#DPAFR1:LFPG_TWR:x"},
      {&pilot, "#da"},
      {&atc, "$CQLFPG_TWR:LFPG_TWR:METAR:x"},
      {&atc, "$CQLFPG_TWR:LFPG_TWR:atis"},
      {&admin, "$ADMIN:failure:x:AFR1:msg"},
      {&admin, "$ADMIN:OTHER:x:AFR1:msg"},
      {&admin, "$admin:FAILURE:x:AFR1:msg"},
      {&pilot, "#T"},
      {&pilot, ""},
      {&pilot, "HELLO:WORLD"},
      {&pilot, "metar:x:y:LFPG 141200Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Send(*c.from, c.line);
    EXPECT_TRUE(facility.sent().empty());
    EXPECT_TRUE(NewLogLines().empty());
  }
  EXPECT_EQ(state.avions.size(), 1u);
  EXPECT_EQ(state.avions[0].posField10, "F10");
  EXPECT_TRUE(state.metar.metarTexts.empty());
  EXPECT_TRUE(facility.closed().empty());
}

// A known kind with too few fields logs one packet-error line holding the handle, the connection's
// address and the raw line, and sends nothing.
TEST_F(DispatchTest, MissingFieldIsAPacketErrorLoggedWithTheLine) {
  const struct {
    Handle* from;
    const char* line;
  } cases[] = {
      {&pilot, "#TMAFR1"},
      {&pilot, "$HOAFR1"},
      {&pilot, "@N:AFR1:7000:1:50.0:3.0:35000:450:0:0"},
      {&pilot, "@Y"},
      {&atc, "%LFPG_TWR:a:b:100:c:50.0:3.0"},
      {&admin, "$ADMIN:FAILURE:x:AFR1"},
      {&pilot, "#AA"},
      {&pilot, "#CMETEO:SERVER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    facility.ClearSent();
    const std::size_t before = LogLines().size();
    Send(*c.from, c.line);
    EXPECT_TRUE(facility.sent().empty());
    ASSERT_EQ(LogLines().size(), before + 1);
    // These are the addresses the fixture's login helpers assigned in SetUp.
    const std::string address = *c.from == admin ? "10.0.0.9" : *c.from == atc ? "10.0.0.2" : "10.0.0.1";
    EXPECT_EQ(LogLines().back(), "09:30:05: erreur paquet  " + std::to_string(*c.from) + ":" + address + ":" + c.line);
  }
  // Nothing was stored by the short reports, and the pump went on with the next packet.
  EXPECT_EQ(state.avions[0].latitude, 49.0f);
  EXPECT_EQ(state.atcs[0].latitude, 49.0f);
  Send(pilot, "#TMAFR1:LFPG_TWR:still there");
  EXPECT_EQ(LinesTo(atc), Lines{"#TMAFR1:LFPG_TWR:still there"});
}

// A pilot login one field short is logged as a packet error with its password replaced by ***, and
// no record is created.
TEST_F(DispatchTest, ShortPilotLoginIsLoggedWithItsPasswordMasked) {
  const Handle h = ConnectAndSend("#APAFR9:SERVER:KEL-MORANT:pilotpw:one:two", "10.0.0.5");
  EXPECT_EQ(LogLines().back(),
            "09:30:05: erreur paquet  " + std::to_string(h) + ":10.0.0.5:#APAFR9:SERVER:KEL-MORANT:***:one:two");
  EXPECT_FALSE(state.avions.Find("AFR9"));
  EXPECT_TRUE(facility.sent().empty());
}

// LineForLog rebuilds the line from tokens that still include the handle and address. It masks
// only the password position of each login kind. Lines that end before that position, other kinds,
// and near-miss kinds such as #CADMINX pass through unchanged.
TEST(LineForLogTest, MasksThePasswordOfEveryLoginKindAndNothingElse) {
  const struct {
    const char* line;
    const char* shown;
  } cases[] = {
      {"7:1.2.3.4:#APAFR1:SERVER:KEL-MORANT:secret:a", "7:1.2.3.4:#APAFR1:SERVER:KEL-MORANT:***:a"},
      {"7:1.2.3.4:#AP:SERVER:KEL-MORANT:secret", "7:1.2.3.4:#AP:SERVER:KEL-MORANT:***"},
      {"7:1.2.3.4:#AALFPG:KEL-MORANT:x:y:secret:z", "7:1.2.3.4:#AALFPG:KEL-MORANT:x:y:***:z"},
      {"7:1.2.3.4:#CMETEO:SERVER:KEL-MORANT:secret", "7:1.2.3.4:#CMETEO:SERVER:KEL-MORANT:***"},
      {"7:1.2.3.4:#CADMIN:SERVER:KEL-MORANT:secret", "7:1.2.3.4:#CADMIN:SERVER:KEL-MORANT:***"},
      {"7:1.2.3.4:#CControlAI:SERVER:KEL-MORANT:secret", "7:1.2.3.4:#CControlAI:SERVER:KEL-MORANT:***"},
      {"7:1.2.3.4:#CADMIN:SERVER:KEL-MORANT", "7:1.2.3.4:#CADMIN:SERVER:KEL-MORANT"},
      {"7:1.2.3.4:#AALFPG:KEL-MORANT:x:y", "7:1.2.3.4:#AALFPG:KEL-MORANT:x:y"},
      {"7:1.2.3.4:#TMAFR1:LFPG:a:b:c:d", "7:1.2.3.4:#TMAFR1:LFPG:a:b:c:d"},
      {"7:1.2.3.4:#CADMINX:SERVER:KEL-MORANT:text", "7:1.2.3.4:#CADMINX:SERVER:KEL-MORANT:text"},
      {"7:1.2.3.4:", "7:1.2.3.4:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    t_tranches tokens;
    // Splits on every colon, so the handle and address become the first two tokens ahead of the
    // packet's own fields.
    SplitFields(':', c.line, tokens);
    EXPECT_EQ(LineForLog(tokens), c.shown);
  }
}

}  // namespace
}  // namespace kel::test
