#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "protocol/Housekeeping.h"
#include "support/ProtocolFixture.h"

namespace kel::test {
namespace {

using Lines = std::vector<std::string>;

// Everybody stands at 49N 2E and every controller sees 100 nm, so every report reaches every
// station of the right kind.
const std::vector<std::string> kPilots = {"P1", "P2", "P3"};
const std::vector<std::string> kAtcs = {"C1", "C2", "C3"};
const std::map<std::string, std::string> kAddresses = {
    {"P1", "10.0.1.1"}, {"P2", "10.0.1.2"}, {"P3", "10.0.1.3"}, {"C1", "10.0.2.1"},
    {"C2", "10.0.2.2"}, {"C3", "10.0.2.3"}, {"ADMIN", "10.0.0.9"},
};

constexpr char kPlan[] = "I:A320:LFPG:LFMN:14/12/2024:1030:FL350";
constexpr char kPilotReport[] = "@N:P1:7000:1:49:2:35000:450:0:0:F10";
constexpr char kAtcReport[] = "%C1:f1:f2:100:f4:49:2:0";
constexpr char kFiling[] = "$FPP1:LFPG_TWR:V:C172:LFPG:LFPN:14/12/2024:1100:A025";

/// One handler or tick whose sends reach several stations while some of them fail.
struct FailCase {
  const char* name;
  const char* from;                        // the station whose packet is handled; none: a tick
  std::string packet;
  std::vector<std::string> failing;        // stations whose every send fails from the start
  std::map<std::string, Lines> expected;   // what each other station gets; absent: nothing
  Lines adminLists;                        // the list headers the administrator gets, in order
  friend void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }
};

class FailingSendTest : public ProtocolFixture, public ::testing::WithParamInterface<FailCase> {
 protected:
  // An administrator, three pilots (P1 with a plan filed before any controller came), and three
  // controllers that have not had their flight plan push yet; all positions known.
  FailingSendTest() {
    handles["ADMIN"] = LoginAdmin();
    for (const std::string& cs : kPilots) handles[cs] = LoginPilot(cs, kAddresses.at(cs));
    Send(handles["P1"], std::string("$FPP1:LFPG_TWR:") + kPlan);
    for (const std::string& cs : kAtcs) {
      handles[cs] = LoginAtc(cs, kAddresses.at(cs));
      Send(handles[cs], "%" + cs + ":f1:f2:100:f4:49:2:0");
    }
    for (const std::string& cs : kPilots) Send(handles[cs], "@N:" + cs + ":7000:1:49:2:35000:450:0:0:F10");
    facility.ClearSent();
    logMark = LogLines().size();
  }

  bool Active(const std::string& cs) const {
    if (cs == "ADMIN") return state.admin.connected;
    if (const auto pilot = state.avions.Find(cs)) return state.avions[*pilot].active;
    return state.atcs[*state.atcs.Find(cs)].active;
  }

  // Logs the station in again on a new connection; true when its session is back on it.
  bool LogsInAgain(const std::string& cs) {
    if (cs == "ADMIN") return state.admin.HeldBy(LoginAdmin());
    if (std::find(kPilots.begin(), kPilots.end(), cs) != kPilots.end()) {
      const Handle h = LoginPilot(cs, "10.0.3.1");
      return state.avions[*state.avions.Find(cs)].active && state.avions[*state.avions.Find(cs)].handle == h;
    }
    const Handle h = LoginAtc(cs, "10.0.3.2");
    return state.atcs[*state.atcs.Find(cs)].active && state.atcs[*state.atcs.Find(cs)].handle == h;
  }

  Lines LogSinceSetUp() const {
    const Lines all = LogLines();
    return Lines(all.begin() + static_cast<std::ptrdiff_t>(logMark), all.end());
  }

  Lines AdminListHeaders() const {
    Lines headers;
    for (const std::string& line : LinesTo(handles.at("ADMIN"))) {
      if (line.starts_with("$ADMIN:KEL-MORANT:NEW")) headers.push_back(line);
    }
    return headers;
  }

  std::map<std::string, Handle> handles;
  std::size_t logMark = 0;
};

TEST_P(FailingSendTest, OthersStillGetTheirLinesAndTheFailedStationIsReleasedOnce) {
  const FailCase& c = GetParam();
  for (const std::string& cs : c.failing) facility.FailSendsTo(handles[cs]);

  if (c.from != nullptr) {
    Send(handles[c.from], c.packet);
  } else {
    Timer2Timer(state);
  }

  for (const auto& [cs, handle] : handles) {
    SCOPED_TRACE(cs);
    const bool failing = std::find(c.failing.begin(), c.failing.end(), cs) != c.failing.end();
    if (failing) {
      EXPECT_EQ(LinesTo(handle), Lines{});
      EXPECT_FALSE(Active(cs));
    } else {
      EXPECT_TRUE(Active(cs));
      if (cs == "ADMIN") continue;
      const auto expected = c.expected.find(cs);
      EXPECT_EQ(LinesTo(handle), expected == c.expected.end() ? Lines{} : expected->second);
    }
  }
  EXPECT_EQ(AdminListHeaders(), c.adminLists);

  // Each failed connection logs its send error, then its disconnection, once; nothing else.
  const Lines log = LogSinceSetUp();
  for (const std::string& cs : c.failing) {
    const std::string at = "09:30:05:" + kAddresses.at(cs);
    const std::string error = at + " error Writing Socket Error n\xB0" "10055 : No buffer space available.";
    const std::string disconnect = at + " disconnected";
    EXPECT_EQ(std::count(log.begin(), log.end(), error), 1) << cs;
    EXPECT_EQ(std::count(log.begin(), log.end(), disconnect), 1) << cs;
    EXPECT_LT(std::find(log.begin(), log.end(), error) - log.begin(),
              std::find(log.begin(), log.end(), disconnect) - log.begin()) << cs;
  }
  EXPECT_EQ(log.size(), 2 * c.failing.size()) << ::testing::PrintToString(log);

  // Released for good: the callsign or slot takes a new login.
  for (const std::string& cs : c.failing) EXPECT_TRUE(LogsInAgain(cs)) << cs;
}

const Lines kPilotReportLine = {kPilotReport};
const Lines kAtcReportLine = {kAtcReport};
const Lines kNoticeLine = {"#DAP1"};

std::string Push(const std::string& atc) { return "$FPP1:" + atc + ":" + kPlan; }
std::string Filed(const std::string& atc) { return "$FPP1:" + atc + ":V:C172:LFPG:LFPN:14/12/2024:1100:A025"; }

const FailCase kCases[] = {
    {"PilotReport", "P1", kPilotReport, {"C2"},
     {{"C1", kPilotReportLine}, {"C3", kPilotReportLine}},
     {"$ADMIN:KEL-MORANT:NEWALIST:2"}},
    {"AtcReportToAPilot", "C1", kAtcReport, {"P2"},
     {{"P1", kAtcReportLine}, {"P3", kAtcReportLine}, {"C2", kAtcReportLine}, {"C3", kAtcReportLine}},
     {"$ADMIN:KEL-MORANT:NEWPLIST:2"}},
    {"AtcReportToAController", "C1", kAtcReport, {"C2"},
     {{"P1", kAtcReportLine}, {"P2", kAtcReportLine}, {"P3", kAtcReportLine}, {"C3", kAtcReportLine}},
     {"$ADMIN:KEL-MORANT:NEWALIST:2"}},
    {"Notice", "P1", "#DAP1:extra", {"P2"},
     {{"P1", kNoticeLine}, {"P3", kNoticeLine}, {"C1", kNoticeLine}, {"C2", kNoticeLine}, {"C3", kNoticeLine}},
     {"$ADMIN:KEL-MORANT:NEWPLIST:2"}},
    {"FlightPlanFiling", "P1", kFiling, {"C2"},
     {{"C1", {Filed("C1")}}, {"C3", {Filed("C3")}}, {"P1", {"$ACUDEPOT:P1:FP d\xE9pos\xE9"}}},
     {"$ADMIN:KEL-MORANT:NEWALIST:2"}},
    {"TickPush", nullptr, "", {"C2"},
     {{"C1", {Push("C1")}}, {"C3", {Push("C3")}}},
     {"$ADMIN:KEL-MORANT:NEWALIST:2", "$ADMIN:KEL-MORANT:NEWPLIST:3", "$ADMIN:KEL-MORANT:NEWALIST:2"}},
    {"TickAdministratorLists", nullptr, "", {"ADMIN"},
     {{"C1", {Push("C1")}}, {"C2", {Push("C2")}}, {"C3", {Push("C3")}}},
     {}},
    // The release of the first failure sends the administrator a list, which fails in turn.
    {"PilotReportAndTheAdministrator", "P1", kPilotReport, {"C2", "ADMIN"},
     {{"C1", kPilotReportLine}, {"C3", kPilotReportLine}},
     {}},
    {"TickPushAndTheAdministrator", nullptr, "", {"C2", "ADMIN"},
     {{"C1", {Push("C1")}}, {"C3", {Push("C3")}}},
     {}},
    {"NoticeToTwoControllers", "P1", "#DAP1", {"C1", "C3"},
     {{"P1", kNoticeLine}, {"P2", kNoticeLine}, {"P3", kNoticeLine}, {"C2", kNoticeLine}},
     {"$ADMIN:KEL-MORANT:NEWALIST:2", "$ADMIN:KEL-MORANT:NEWALIST:1"}},
};

INSTANTIATE_TEST_SUITE_P(MidLoop, FailingSendTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FailCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kel::test
