#include <gtest/gtest.h>

#include <set>

#include "cluster/Roster.h"
#include "core/LocalTimes.h"
#include "support/ProtocolFixture.h"

namespace kel::test {
namespace {

using namespace std::chrono_literals;

// Node B's protocol state is the fixture's; this node (A) knows B through B's roster and claims,
// and through its copy of the session bucket.
class RosterTest : public ProtocolFixture {
 protected:
  void Hold(StationKind kind, const std::string& callsign) {
    directory.Apply(cluster::SessionKey(kind, callsign), "B", ++revision, false, now);
  }
  void Free(StationKind kind, const std::string& callsign) {
    directory.Apply(cluster::SessionKey(kind, callsign), "", ++revision, true, now);
  }
  // A login on B: its session, its claim in the bucket and the claim seen on this node's watch.
  Handle Claim(const std::string& callsign) {
    const Handle handle = LoginPilot(callsign);
    Hold(StationKind::Pilot, callsign);
    roster.Claimed(cluster::SessionKey(StationKind::Pilot, callsign),
                   cluster::ClaimValue("B", state, StationKind::Pilot, *state.avions.Find(callsign)), now);
    return handle;
  }
  std::vector<std::string> Encode(std::size_t sliceBytes = 1 << 16) {
    return cluster::EncodeRoster(state, 77, ++number, sliceBytes);
  }
  void Deliver(const std::vector<std::string>& slices) {
    for (const std::string& slice : slices) roster.Receive("B", slice, directory, now);
  }
  std::vector<std::string> Pilots() const {
    std::vector<std::string> out;
    for (const auto& pilot : roster.Stations(StationKind::Pilot, directory, "A", now)) out.push_back(pilot->callsign);
    return out;
  }

  cluster::Directory directory{30s};
  cluster::Roster roster;
  cluster::SteadyClock::time_point now = cluster::SteadyClock::now();
  std::uint64_t revision = 0;
  std::uint64_t number = 0;
};

// Small slices, so the roster spans several; the fields keep every byte, whatever it is.
TEST_F(RosterTest, ARosterInSlicesBringsEveryFieldOfEveryStation) {
  for (const std::string callsign : {"P0", "P1", "P2", "P3", "P4", "P5"}) {
    Send(LoginPilot(callsign), "@N:" + callsign + ":7000:1:48.5:2.25:35000:450:0:0:x");
    Hold(StationKind::Pilot, callsign);
  }
  Send(ConnectAndSend("#APODD:SERVER:KEL-MORANT:pilotpw:\xE9t\xE9:12;\n:"), "@N:ODD:7000:1:-33.9:151.2:1:2:0:0:10;");
  state.avions[*state.avions.Find("ODD")].flightPlan = std::string("plan\0with a zero", 16);
  Hold(StationKind::Pilot, "ODD");
  Send(LoginAtc("TWR"), "%TWR:f1:f2:30:f4:48:2:7");
  Hold(StationKind::Atc, "TWR");

  const std::vector<std::string> slices = Encode(100);
  EXPECT_GT(slices.size(), 2u);
  Deliver(slices);
  EXPECT_EQ(Pilots(), (std::vector<std::string>{"P0", "P1", "P2", "P3", "P4", "P5", "ODD"}));

  const RemoteStation& odd = *roster.Stations(StationKind::Pilot, directory, "A", now).back();
  const t_avion& local = state.avions[*state.avions.Find("ODD")];
  EXPECT_EQ(odd.node, "B");
  EXPECT_EQ(odd.loginInfo1, "\xE9t\xE9");
  EXPECT_EQ(odd.loginInfo2, "12;\n");
  EXPECT_EQ(odd.loginInfo3, "");
  EXPECT_EQ(odd.posField10, "10;");
  EXPECT_EQ(odd.lastReport, "@N:ODD:7000:1:-33.9:151.2:1:2:0:0:10;");
  EXPECT_EQ(odd.flightPlan, local.flightPlan);
  EXPECT_EQ(odd.latitude, -33.9f);
  EXPECT_EQ(odd.longitude, 151.2f);
  LocalTimes times;
  EXPECT_EQ(odd.loggedOnMs, times.UtcMillis(local.loggedOnAt));
  EXPECT_EQ(odd.lastReportMs, times.UtcMillis(local.lastReportAt));
  EXPECT_EQ(odd.lastSeenMs, odd.lastReportMs);

  const auto atcs = roster.Stations(StationKind::Atc, directory, "A", now);
  ASSERT_EQ(atcs.size(), 1u);
  EXPECT_EQ(atcs[0]->callsign, "TWR");
  EXPECT_EQ(atcs[0]->range, 30);
  EXPECT_EQ(atcs[0]->posField7, 7);
  EXPECT_EQ(atcs[0]->posField1 + atcs[0]->posField2 + atcs[0]->posField4, "f1f2f4");
  EXPECT_EQ(atcs[0]->lastReportMs, times.UtcMillis(state.atcs[0].lastReportAt));
  // A node never lists its own stations as another's.
  EXPECT_TRUE(roster.Stations(StationKind::Pilot, directory, "B", now).empty());
}

// The bucket's watch and the roster travel apart, in either order: the bucket decides who is live.
TEST_F(RosterTest, ClaimsAndLogoutsShowAtOnceWhateverTheRosterSays) {
  Claim("P1");
  const std::vector<std::string> beforeP2 = Encode();
  const Handle p2 = Claim("P2");
  EXPECT_EQ(Pilots(), (std::vector<std::string>{"P1", "P2"}));
  const auto claimed = roster.Stations(StationKind::Pilot, directory, "A", now).back();
  EXPECT_EQ(claimed->loginInfo2, "info2");
  EXPECT_EQ(claimed->loggedOnMs, LocalTimes().UtcMillis(state.avions[1].loggedOnAt));

  // A roster made before P2 logged in keeps it; a logout is seen before any roster says so.
  Deliver(beforeP2);
  EXPECT_EQ(Pilots(), (std::vector<std::string>{"P1", "P2"}));
  Free(StationKind::Pilot, "P1");
  EXPECT_EQ(Pilots(), std::vector<std::string>{"P2"});
  Deliver(Encode());
  EXPECT_EQ(Pilots(), std::vector<std::string>{"P2"});

  // P2 logs in again later: its claim replaces what the earlier session left.
  Send(p2, "@N:P2:7000:1:10:20:35000:450:0:0:old");
  Deliver(Encode());
  facility.PeerClose(p2);
  clock.Advance(60s);
  Claim("P2");
  const auto again = roster.Stations(StationKind::Pilot, directory, "A", now).back();
  EXPECT_EQ(again->loggedOnMs, LocalTimes().UtcMillis(state.avions[1].loggedOnAt));
  EXPECT_EQ(again->posField10, "old");  // the record's, as a local list would show it
  EXPECT_TRUE(again->lastReport.empty());  // the claim leaves long fields to the next roster
}

// A roster is applied whole or not at all: a slice lost leaves every station as the last whole
// roster told, not some of them newer.
TEST_F(RosterTest, ARosterMissingASliceIsDroppedAndASilentNodeForgotten) {
  const auto reportAll = [this](const std::string& field10) {
    for (const t_avion& pilot : state.avions) {
      Send(pilot.handle, "@N:" + pilot.callsign + ":1:1:1:1:1:1:0:0:" + field10);
    }
  };
  const auto fields10 = [this] {
    std::set<std::string> out;
    for (const auto& pilot : roster.Stations(StationKind::Pilot, directory, "A", now)) out.insert(pilot->posField10);
    return out;
  };
  for (int i = 0; i < 12; ++i) Claim(std::string("P").append(std::to_string(i)));
  reportAll("old");
  Deliver(Encode());
  reportAll("new");
  std::vector<std::string> slices = Encode(60);
  ASSERT_GT(slices.size(), 2u);
  const std::string lost = slices[1];
  slices.erase(slices.begin() + 1);
  Deliver(slices);
  EXPECT_EQ(fields10(), std::set<std::string>{"old"});
  // The lost slice arriving late, after the roster's last, does not complete it either.
  Deliver({lost});
  EXPECT_EQ(fields10(), std::set<std::string>{"old"});
  Deliver(Encode(60));
  EXPECT_EQ(fields10(), std::set<std::string>{"new"});
  EXPECT_EQ(Pilots().size(), 12u);

  roster.Expire(now + 30s, 35s);
  EXPECT_EQ(Pilots().size(), 12u);
  roster.Expire(now + 36s, 35s);
  EXPECT_TRUE(Pilots().empty());
}

}  // namespace
}  // namespace kel::test
