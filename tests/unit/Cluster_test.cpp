#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "cluster/Cells.h"
#include "cluster/ClusterSettings.h"
#include "cluster/Directory.h"
#include "core/Errors.h"
#include "core/LocalTimes.h"
#include "protocol/ClusterInbound.h"
#include "protocol/Housekeeping.h"
#include "protocol/Positions.h"
#include "protocol/RemoteStations.h"
#include "support/ProtocolFixture.h"
#include "support/ScopedTimeZone.h"
#include "support/TempDir.h"

namespace kel::test {
namespace {

using cluster::Cover;
using cluster::Grid;

bool Covers(const Cover& cover, const Grid& grid, float latitude, float longitude) {
  if (cover.world) return true;
  const cluster::GlobePoint at = cluster::Fold(latitude, longitude);
  const int row = grid.Row(at.latitude);
  const int column = grid.Column(at.longitude);
  return std::find(cover.fullRows.begin(), cover.fullRows.end(), row) != cover.fullRows.end() ||
         std::find(cover.cells.begin(), cover.cells.end(), std::make_pair(row, column)) != cover.cells.end();
}

// Whatever a node subscribes to for a controller must hold every station the distance test
// lets through: near the poles, across the date line, with coordinates past ±90/±180.
TEST(ClusterCells, ACoverHoldsEveryStationInRange) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> latitude(-95, 95), longitude(-200, 200), near(-12, 12);
  std::uniform_int_distribution<int> range(1, 400);
  for (const Grid grid : {Grid{1.0}, Grid{10.0}}) {
    int inRange = 0;
    for (int round = 0; round < 400; ++round) {
      const float lat = round % 10 == 0 ? 89.5f : latitude(random);
      const float lon = round % 10 == 1 ? 179.8f : longitude(random);
      const std::int32_t r = range(random);
      const Cover cover = cluster::CellsWithin(cluster::Fold(lat, lon), cluster::ReachNm(r), grid, 100000);
      for (int k = 0; k < 50; ++k) {
        const float pLat = lat + near(random);
        const float pLon = lon + near(random) * 3;
        if (DistanceNm(pLat, pLon, lat, lon) >= 2 * r) continue;
        ++inRange;
        ASSERT_TRUE(Covers(cover, grid, pLat, pLon)) << "centre " << lat << "," << lon << " range " << r << " point "
                                                     << pLat << "," << pLon;
      }
    }
    EXPECT_GT(inRange, 1000);  // the sample did test points in range
  }
}

TEST(ClusterCells, SmallReachesStayLocalAndHugeOnesCoverTheWorld) {
  const Grid fine{1.0};
  const Cover paris = cluster::CellsWithin(cluster::Fold(48.85f, 2.35f), cluster::ReachNm(30), fine, 2048);
  EXPECT_FALSE(paris.world);
  EXPECT_TRUE(paris.fullRows.empty());
  EXPECT_LE(paris.cells.size(), 36u);  // a few degrees around, margins included
  EXPECT_TRUE(cluster::CellsWithin(cluster::Fold(0, 0), cluster::ReachNm(6000), fine, 2048).world);
  EXPECT_TRUE(cluster::CellsWithin(cluster::Fold(0, 0), cluster::ReachNm(0), fine, 2048) == Cover{});
  // At the pole every longitude is near.
  const Cover pole = cluster::CellsWithin(cluster::Fold(89.9f, 0), cluster::ReachNm(30), fine, 2048);
  EXPECT_FALSE(pole.fullRows.empty());
}

TEST(ClusterDirectory, KeysKeepEveryByteAndLeasesRunOut) {
  EXPECT_EQ(cluster::SessionKey(StationKind::Pilot, "AFR1"), "p.x41465231");
  EXPECT_EQ(cluster::SessionKey(StationKind::Atc, ""), "a.x");
  EXPECT_NE(cluster::SessionKey(StationKind::Pilot, "afr1"), cluster::SessionKey(StationKind::Pilot, "AFR1"));
  EXPECT_EQ(cluster::SessionKey(StationKind::Pilot, "a.b*\xE9"), "p.x612e622ae9");

  cluster::Directory directory(std::chrono::seconds(30));
  const auto t0 = cluster::SteadyClock::now();
  directory.Apply("p.x41", "A", 5, false, t0);
  EXPECT_EQ(directory.LiveHolder("p.x41", t0 + std::chrono::seconds(29)), "A");
  EXPECT_EQ(directory.LiveHolder("p.x41", t0 + std::chrono::seconds(31)), std::nullopt);  // node died
  directory.Apply("p.x41", "B", 4, false, t0);  // an older revision changes nothing
  EXPECT_EQ(directory.LiveHolder("p.x41", t0), "A");
  directory.Apply("p.x41", "", 6, true, t0);
  EXPECT_EQ(directory.LiveHolder("p.x41", t0), std::nullopt);
  EXPECT_TRUE(directory.Known("p.x41"));
  EXPECT_FALSE(directory.Known("p.x42"));
}

TEST(ClusterSettings, ReadsTheSectionAndRefusesBadValues) {
  const TempDir dir;
  auto read = [&](const std::string& section) {
    dir.Write("server.ini", "[connect]\r\nport=0\r\n" + section);
    return ReadClusterSettings(IniFile::Load(dir.path() + "/server.ini"));
  };
  EXPECT_FALSE(read("").enabled);
  const ClusterSettings good = read("[cluster]\r\nnats=nats://a:4222, nats://b:4222\r\nnode=eu-1\r\nlease=12\r\n");
  EXPECT_TRUE(good.enabled);
  EXPECT_EQ(good.servers, (std::vector<std::string>{"nats://a:4222", "nats://b:4222"}));
  EXPECT_EQ(good.node, "eu-1");
  EXPECT_EQ(good.lease, std::chrono::seconds(12));
  EXPECT_FALSE(good.joinLater);
  EXPECT_TRUE(read("[cluster]\r\nnats=nats://a\r\nnode=n\r\njoin_later=1\r\n").joinLater);
  for (const char* bad : {"[cluster]\r\nnode=n\r\n", "[cluster]\r\nnats=nats://a\r\n", "[cluster]\r\nnats=x\r\nnode=a.b\r\n",
                          "[cluster]\r\nnats=x\r\nnode=a b\r\n", "[cluster]\r\nnats=x\r\nnode=n\r\nlease=2\r\n",
                          "[cluster]\r\nnats=x\r\nnode=n\r\nlease=ten\r\n", "[cluster]\r\nnats=x\r\nnode=n\r\njoin_later=yes\r\n"}) {
    EXPECT_THROW(read(bad), ConversionError) << bad;
  }
}

// The other nodes as the protocol sees them: who holds what, and what it was asked to send.
class FakeBus final : public ClusterBus {
 public:
  std::map<std::pair<StationKind, std::string>, bool> remote;  // callsign -> live elsewhere
  std::vector<std::string> sent;                               // "P:callsign:line", "all:line", "report:line"
  std::vector<std::string> sessions;                           // "+P:callsign", "-A:callsign"
  const ServerState* state = nullptr;
  RemoteList remotePilots, remoteAtcs;  // the other nodes' live stations
  std::function<void()> onTick;

  RemoteList RemoteStations(StationKind kind) const override {
    return kind == StationKind::Pilot ? remotePilots : remoteAtcs;
  }
  void Ticked() override {
    if (onTick) onTick();
  }

  bool HeldElsewhere(StationKind kind, const std::string& callsign) const override {
    const auto it = remote.find({kind, callsign});
    return it != remote.end() && it->second;
  }
  bool Known(StationKind kind, const std::string& callsign) const override { return remote.count({kind, callsign}) != 0; }
  void SessionOpened(StationKind kind, std::size_t index) override { sessions.push_back("+" + Name(kind, index)); }
  void SessionClosed(StationKind kind, std::size_t index) override { sessions.push_back("-" + Name(kind, index)); }
  void PilotReported(std::size_t, std::string_view line) override { sent.push_back("report:" + std::string(line)); }
  void AtcReported(std::size_t, std::string_view line) override { sent.push_back("report:" + std::string(line)); }
  bool SendToStation(StationKind kind, const std::string& callsign, std::string_view line) override {
    if (!HeldElsewhere(kind, callsign)) return false;
    sent.push_back(std::string(kind == StationKind::Pilot ? "P:" : "A:") + callsign + ":" + std::string(line));
    return true;
  }
  void SendToAll(Broadcast, std::string_view line) override { sent.push_back("all:" + std::string(line)); }
  void WeatherChanged(const WeatherOp& op) override { sent.push_back("weather:" + op.text); }
  bool PlanFiled(std::size_t, const std::string&) override { return false; }
  void PlanHandedBack(const std::string& pilot, const std::string&) override { sent.push_back("handback:" + pilot); }
  void PlansPurged(DateTimeValue) override {}

 private:
  std::string Name(StationKind kind, std::size_t index) const {
    return kind == StationKind::Pilot ? "P:" + state->avions[index].callsign : "A:" + state->atcs[index].callsign;
  }
};

class ClusterProtocol : public ProtocolFixture {
 protected:
  ClusterProtocol() {
    bus.state = &state;
    state.cluster = &bus;
  }
  FakeBus bus;
};

TEST_F(ClusterProtocol, ACallsignLiveOnAnotherNodeIsRefusedAsADuplicate) {
  bus.remote[{StationKind::Pilot, "AFR1"}] = true;
  const Handle pilot = ConnectAndSend("#APAFR1:SERVER:KEL-MORANT:pilotpw:1:2:3");
  EXPECT_EQ(LinesTo(pilot), std::vector<std::string>{"$ERserver:AFR1:callsign d\xE9j\xE0 pr\xE9sent"});
  EXPECT_FALSE(facility.IsConnected(pilot));
  // The same callsign as a controller is another station.
  const Handle atc = LoginAtc("AFR1");
  EXPECT_TRUE(facility.IsConnected(atc));
  EXPECT_EQ(bus.sessions, std::vector<std::string>{"+A:AFR1"});
  facility.PeerClose(atc);
  EXPECT_EQ(bus.sessions, (std::vector<std::string>{"+A:AFR1", "-A:AFR1"}));
}

TEST_F(ClusterProtocol, ATextMessageFindsThePilotOfTheClusterBeforeAController) {
  const Handle atc = LoginAtc("DUP");
  const Handle sender = LoginPilot("SND");
  facility.ClearSent();
  // A pilot DUP lives on another node: it gets the message, the local controller does not.
  bus.remote[{StationKind::Pilot, "DUP"}] = true;
  Send(sender, "#TMSND:DUP:hello");
  EXPECT_EQ(bus.sent, std::vector<std::string>{"P:DUP:#TMSND:DUP:hello"});
  EXPECT_TRUE(LinesTo(atc).empty());
  // Gone from there, its record still comes first: the message reaches nobody.
  bus.remote[{StationKind::Pilot, "DUP"}] = false;
  bus.sent.clear();
  Send(sender, "#TMSND:DUP:again");
  EXPECT_TRUE(bus.sent.empty());
  EXPECT_TRUE(LinesTo(atc).empty());
  // A controller of another node is reached when no pilot has the callsign.
  bus.remote[{StationKind::Atc, "TWR"}] = true;
  Send(sender, "$HOSND:TWR:AFR1");
  Send(sender, "#DASND:x");
  EXPECT_EQ(bus.sent, (std::vector<std::string>{"A:TWR:$HOSND:TWR:AFR1", "all:#DASND"}));
  EXPECT_EQ(LinesTo(atc), std::vector<std::string>{"#DASND"});
}

// The exact range test on the receiving node: controllers at (48, 2) with ranges 30 and 31, a
// pilot of another node at (49, 2) 60 miles away.
TEST_F(ClusterProtocol, ARemoteReportReachesExactlyTheStationsInRange) {
  const Handle short30 = LoginAtc("R30");
  const Handle long31 = LoginAtc("R31");
  const Handle pilot = LoginPilot("AFR1");
  Send(short30, "%R30:x:y:30:z:48:2:0");
  Send(long31, "%R31:x:y:31:z:48:2:0");
  Send(pilot, "@N:AFR1:7000:1:48.5:2:35000:450:0:0:x");
  facility.ClearSent();
  RelayRemotePilotReport(state, 49, 2, "@N:FAR:7000:1:49:2:1:1:0:0:x");
  EXPECT_TRUE(LinesTo(short30).empty());
  EXPECT_EQ(LinesTo(long31), std::vector<std::string>{"@N:FAR:7000:1:49:2:1:1:0:0:x"});
  // A remote controller 30 miles away with range 16 reaches the local pilot and both controllers
  // (30 < 32); with range 15 none (30 is not below 30).
  RelayRemoteAtcReport(state, 48, 2, 15, "%FAR15");
  RelayRemoteAtcReport(state, 48, 2, 16, "%FAR16");
  EXPECT_EQ(LinesTo(pilot), std::vector<std::string>{"%FAR16"});
  EXPECT_EQ(LinesTo(long31).back(), "%FAR16");
  // The report itself went to the other nodes after the local relay.
  EXPECT_EQ(bus.sent.back(), "report:@N:AFR1:7000:1:48.5:2:35000:450:0:0:x");
}

TEST_F(ClusterProtocol, ASessionAnotherNodeWonIsRefusedAndClosed) {
  const Handle pilot = LoginPilot("AFR1");
  facility.ClearSent();
  RefuseLostSession(state, StationKind::Pilot, "AFR1");
  EXPECT_EQ(LinesTo(pilot), std::vector<std::string>{"$ERserver:AFR1:callsign d\xE9j\xE0 pr\xE9sent"});
  EXPECT_FALSE(facility.IsConnected(pilot));
  EXPECT_FALSE(state.avions[*state.avions.Find("AFR1")].active);
}

// A station of another node, its times given as this node's local times on 14/12/2024.
std::shared_ptr<const RemoteStation> Remote(StationKind kind, const std::string& callsign, const std::string& node,
                                            DateTimeValue loggedOn, DateTimeValue lastSeen) {
  LocalTimes times;
  const DateTimeValue day = EncodeDate(2024, 12, 14);
  auto station = std::make_shared<RemoteStation>();
  station->kind = kind;
  station->callsign = callsign;
  station->node = node;
  station->loggedOnMs = times.UtcMillis(day + loggedOn);
  station->lastSeenMs = times.UtcMillis(day + lastSeen);
  station->loginInfo2 = "B738";
  station->loginInfo3 = "Paris";
  station->posField10 = callsign == "FAR1" ? "55" : "";
  return station;
}

std::vector<std::string> ListLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (line.find("LIST:") != std::string::npos && line.find("MLIST") == std::string::npos) out.push_back(line);
  }
  return out;
}

// The other nodes' stations follow the local ones, with their node where the address would be
// and the times their node sent in UTC shown as this node's time of day.
TEST_F(ClusterProtocol, TheAdministratorListsTheStationsOfEveryNodeWithTheirNode) {
  LoginPilot("LOC", "10.0.0.5");
  bus.remotePilots = {Remote(StationKind::Pilot, "FAR1", "eu-2", EncodeTime(8, 15, 0), EncodeTime(9, 29, 58, 900)),
                      Remote(StationKind::Pilot, "FAR2", "us-1", EncodeTime(23, 59, 59) - 1, EncodeTime(0, 0, 1))};
  bus.remoteAtcs = {Remote(StationKind::Atc, "CTR", "eu-2", EncodeTime(7, 0, 0), EncodeTime(9, 0, 0))};
  const Handle admin = LoginAdmin();
  EXPECT_EQ(ListLines(LinesTo(admin)), (std::vector<std::string>{
                                           "$ADMIN:KEL-MORANT:NEWPLIST:3",
                                           "$ADMIN:KEL-MORANT:PLIST:LOC:10.0.0.5:09:30:05:09:30:05:info2:info3:",
                                           "$ADMIN:KEL-MORANT:PLIST:FAR1:eu-2:08:15:00:09:29:58:B738:Paris:55",
                                           "$ADMIN:KEL-MORANT:PLIST:FAR2:us-1:23:59:59:00:00:01:B738:Paris:",
                                           "$ADMIN:KEL-MORANT:NEWALIST:1",
                                           "$ADMIN:KEL-MORANT:ALIST:CTR:eu-2:07:00:00:09:00:00",
                                       }));

  // A login or logout on another node sends the list of its kind at once.
  facility.ClearSent();
  bus.remotePilots.pop_back();
  RemotePresenceChanged(state, StationKind::Pilot);
  EXPECT_EQ(ListLines(LinesTo(admin)).front(), "$ADMIN:KEL-MORANT:NEWPLIST:2");
  EXPECT_EQ(ListLines(LinesTo(admin)).size(), 3u);

  // The tick lets the cluster forget a silent node before it sends the lists.
  facility.ClearSent();
  bus.onTick = [this] { bus.remoteAtcs.clear(); };
  Timer2Timer(state);
  EXPECT_EQ(ListLines(LinesTo(admin)), (std::vector<std::string>{
                                           "$ADMIN:KEL-MORANT:NEWPLIST:2",
                                           "$ADMIN:KEL-MORANT:PLIST:LOC:10.0.0.5:09:30:05:09:30:05:info2:info3:",
                                           "$ADMIN:KEL-MORANT:PLIST:FAR1:eu-2:08:15:00:09:29:58:B738:Paris:55",
                                           "$ADMIN:KEL-MORANT:NEWALIST:0",
                                       }));
}

// A controller's push at the tick after its login holds the plans of this node's pilot records,
// then those of pilots live on other nodes; a pilot of another node without a plan sends nothing.
TEST_F(ClusterProtocol, ThePushAfterAControllerLoginHoldsThePlansOfOtherNodesPilots) {
  const Handle pilot = LoginPilot("LOC");
  Send(pilot, "$FPLOC:S:local:x:x:x:14/12/2024");
  auto far = std::make_shared<RemoteStation>();
  far->callsign = "FAR1";
  far->node = "eu-2";
  far->flightPlan = "remote:x:x:x:14/12/2024";
  auto none = std::make_shared<RemoteStation>(*far);
  none->callsign = "FAR2";
  none->flightPlan.clear();
  bus.remotePilots = {far, none};
  const Handle atc = LoginAtc("TWR");
  facility.ClearSent();
  Timer2Timer(state);
  EXPECT_EQ(LinesTo(atc), (std::vector<std::string>{"$FPLOC:TWR:local:x:x:x:14/12/2024",
                                                    "$FPFAR1:TWR:remote:x:x:x:14/12/2024"}));
}

// A node sends its stations' times in UTC; each node shows them in its own time zone, as it
// shows its own stations' times.
TEST_F(ClusterProtocol, ARemoteStationSTimesShowInThisNodeSTimeZone) {
  const Handle admin = LoginAdmin();
  auto station = std::make_shared<RemoteStation>();
  station->kind = StationKind::Atc;
  station->callsign = "CTR";
  station->node = "eu-2";
  station->loggedOnMs = 1734165005250;  // 2024-12-14T08:30:05.250Z
  station->lastSeenMs = station->loggedOnMs + 61000;
  bus.remoteAtcs = {station};
  const std::pair<const char*, const char*> cases[] = {{"UTC", "08:30:05:08:31:06"},
                                                       {"Europe/Paris", "09:30:05:09:31:06"},
                                                       {"America/New_York", "03:30:05:03:31:06"},
                                                       {"Asia/Kolkata", "14:00:05:14:01:06"}};
  for (const auto& [zone, times] : cases) {
    const ScopedTimeZone here(zone);
    facility.ClearSent();
    RemotePresenceChanged(state, StationKind::Atc);
    EXPECT_EQ(LinesTo(admin), (std::vector<std::string>{"$ADMIN:KEL-MORANT:NEWALIST:1",
                                                        std::string("$ADMIN:KEL-MORANT:ALIST:CTR:eu-2:") + times}))
        << zone;
  }
}

}  // namespace
}  // namespace kel::test
