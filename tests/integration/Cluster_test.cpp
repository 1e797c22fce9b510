#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <regex>
#include <thread>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "integration/ClusterFixture.h"

namespace kel::test {
namespace {

// Controllers at (48, 2) with ranges 30 and 31 on two nodes, a pilot at (49, 2), 60 miles away,
// on a third: 60 is not below 60, and is below 62. What does not arrive is shown by a later line
// of the same sender, which travels behind it.
TEST_F(Cluster, ReportsReachExactlyTheStationsInRangeOnEveryNode) {
  const std::uint16_t a = StartNode("A"), b = StartNode("B"), c = StartNode("C");
  auto r30 = Atc(b, "R30");
  r30->SendLine("%R30:x:y:30:z:48:2:0");
  auto r31 = Atc(c, "R31");
  Settle();
  r31->SendLine("%R31:x:y:31:z:48:2:0");
  EXPECT_EQ(r30->ReadLine(), "%R31:x:y:31:z:48:2:0");  // controller to controller, 0 < 62
  auto pilot = Pilot(a, "AFR1");
  Settle();

  pilot->SendLine("@N:AFR1:7000:1:49:2:35000:450:0:0:x");
  pilot->SendLine("#TMAFR1:R30:marker");
  EXPECT_EQ(r31->ReadLine(), "@N:AFR1:7000:1:49:2:35000:450:0:0:x");
  EXPECT_EQ(r30->ReadLine(), "#TMAFR1:R30:marker");
  Settle();

  r30->SendLine("%R30:x:y:30:z:48:2:0");
  r30->SendLine("#TMR30:AFR1:after");
  EXPECT_EQ(pilot->ReadLine(), "#TMR30:AFR1:after");
  EXPECT_EQ(r31->ReadLine(), "%R30:x:y:30:z:48:2:0");
  r31->SendLine("%R31:x:y:31:z:48:2:0");
  EXPECT_EQ(pilot->ReadLine(), "%R31:x:y:31:z:48:2:0");
  EXPECT_EQ(r30->ReadLine(), "%R31:x:y:31:z:48:2:0");
}

// Between controllers each direction uses the reporting controller's range: 48 miles apart, the
// one with range 100 reaches the one with range 10, not the other way round.
TEST_F(Cluster, BetweenControllersTheReporterSRangeDecidesAcrossNodes) {
  const std::uint16_t a = StartNode("A"), b = StartNode("B");
  auto wide = Atc(a, "WIDE");
  wide->SendLine("%WIDE:x:y:100:z:48:2:0");
  auto narrow = Atc(b, "NARROW");
  narrow->SendLine("%NARROW:x:y:10:z:48.8:2:0");
  Settle();
  narrow->SendLine("%NARROW:x:y:10:z:48.8:2:0");
  narrow->SendLine("#TMNARROW:WIDE:marker");
  EXPECT_EQ(wide->ReadLine(), "#TMNARROW:WIDE:marker");
  wide->SendLine("%WIDE:x:y:100:z:48:2:0");
  EXPECT_EQ(narrow->ReadLine(), "%WIDE:x:y:100:z:48:2:0");
}

TEST_F(Cluster, MessagesAndRefusalsAreThoseOfOneServer) {
  const std::uint16_t a = StartNode("A"), b = StartNode("B"), c = StartNode("C");
  auto pilotDup = Pilot(a, "DUP");
  auto atcDup = Atc(c, "DUP");
  auto tower = Atc(c, "TWR");
  auto sender = Pilot(b, "SND");
  Settle();

  // A pilot of the callsign comes before a controller of it, wherever each is.
  sender->SendLine("#TMSND:DUP:hello");
  sender->SendLine("$HOSND:DUP:AFR1");
  EXPECT_EQ(pilotDup->ReadLine(), "#TMSND:DUP:hello");
  EXPECT_EQ(atcDup->ReadLine(), "$HOSND:DUP:AFR1");
  sender->SendLine("$CQSND:TWR:ATIS:dropped");
  EXPECT_EQ(tower->ReadLine(), "$CQSND:TWR:ATIS");
  sender->SendLine("#DASND:dropped");
  for (LineClient* client : {pilotDup.get(), atcDup.get(), tower.get(), sender.get()}) {
    EXPECT_EQ(client->ReadLine(), "#DASND");
  }

  // A callsign live on one node cannot log in on another; the other kind of station can.
  ExpectRefused(b, "#APDUP:SERVER:KEL-MORANT:pil,ot;\"pw\":1:2:3", "DUP");
  ExpectRefused(a, "#AATWR:KEL-MORANT:x:y:pil,ot;\"pw\"", "TWR");
  auto atcSnd = Atc(a, "SND");
}

// A node that served nobody has written nothing to the broker, and stops as cleanly as one that
// did.
TEST_F(Cluster, ANodeThatServedNobodyStopsCleanly) {
  StartNode("IDLE");
  nodes["IDLE"].process->Signal(SIGTERM);
  EXPECT_EQ(nodes["IDLE"].process->WaitExit(), 0) << nodes["IDLE"].process->Stderr();
  nodes["IDLE"].process.reset();
}

// A node killed outright renews nothing: its callsigns are free once the lease (3 s) runs out.
TEST_F(Cluster, AKilledNodeSCallsignsAreFreedWithinTheLease) {
  const std::uint16_t a = StartNode("A"), b = StartNode("B");
  auto pilot = Pilot(a, "KIL");
  Settle();
  nodes["A"].process->Signal(SIGKILL);
  nodes["A"].process->WaitExit();
  nodes["A"].process.reset();
  ExpectRefused(b, "#APKIL:SERVER:KEL-MORANT:pil,ot;\"pw\":1:2:3", "KIL");
  bool accepted = false;
  for (int attempt = 0; attempt < 30 && !accepted; ++attempt) {
    std::this_thread::sleep_for(500ms);
    LineClient again(b);
    again.SendLine("#APKIL:SERVER:KEL-MORANT:pil,ot;\"pw\":1:2:3");
    accepted = again.ReadLine() == "#TMserver:KIL" + kWelcomeTail;
  }
  EXPECT_TRUE(accepted);
}

// While the broker is away each node serves its own clients; once it is back the nodes relay to
// each other again, and a callsign logged in on two nodes meanwhile keeps one session.
TEST_F(Cluster, NodesServeAloneThroughABrokerOutageAndJoinAgain) {
  const std::uint16_t a = StartNode("A"), b = StartNode("B");
  auto local = Atc(a, "LOC");
  local->SendLine("%LOC:x:y:31:z:48:2:0");
  auto remote = Atc(b, "REM");
  remote->SendLine("%REM:x:y:31:z:48:2:0");
  EXPECT_EQ(local->ReadLine(), "%REM:x:y:31:z:48:2:0");
  auto pilot = Pilot(a, "P1");
  Settle();

  broker->Stop();
  pilot->SendLine("@N:P1:7000:1:49:2:35000:450:0:0:x");
  EXPECT_EQ(local->ReadLine(), "@N:P1:7000:1:49:2:35000:450:0:0:x");
  std::this_thread::sleep_for(4s);  // past the lease: each node now takes the callsign as free
  auto twiceA = Pilot(a, "DBL");
  auto twiceB = Pilot(b, "DBL");
  ASSERT_TRUE(broker->Start()) << broker->Log();

  LineClient* loser = nullptr;
  for (int attempt = 0; attempt < 60 && !loser; ++attempt) {
    for (LineClient* client : {twiceA.get(), twiceB.get()}) {
      if (!loser && client->ReadLine(250ms) == Refusal("DBL")) loser = client;
    }
  }
  ASSERT_NE(loser, nullptr);
  EXPECT_TRUE(loser->WaitClosed());
  LineClient* winner = loser == twiceA.get() ? twiceB.get() : twiceA.get();
  EXPECT_FALSE(winner->WaitClosed(1s));
  bool relayed = false;
  for (int attempt = 0; attempt < 30 && !relayed; ++attempt) {
    pilot->SendLine("@N:P1:7000:1:49:2:35000:450:0:0:x");
    EXPECT_EQ(local->ReadLine(), "@N:P1:7000:1:49:2:35000:450:0:0:x");
    relayed = remote->ReadLine(500ms) == "@N:P1:7000:1:49:2:35000:450:0:0:x";
  }
  EXPECT_TRUE(relayed);
  // The watch of the bucket came back too: node B, whose last news of P1 is older than a lease,
  // knows again that node A holds it.
  ExpectRefused(b, "#APP1:SERVER:KEL-MORANT:pil,ot;\"pw\":1:2:3", "P1");
}

TEST_F(Cluster, ABrokerThatCannotBeReachedStopsTheStartUnlessTheNodeMayJoinLater) {
  const std::uint16_t a = StartNode("A");
  broker->Stop();
  Node& lonely = nodes["B"];
  lonely.dir = std::make_unique<TempDir>();
  WriteServerIni(lonely.dir->path());
  std::ofstream(lonely.dir->path() + "/server.ini", std::ios::app | std::ios::binary)
      << "[cluster]\r\nnats=" << broker->Url() << "\r\nnode=B\r\nlease=3\r\n";
  ServerProcess refused(lonely.dir->path());
  EXPECT_EQ(refused.WaitExit(20s), 1);
  EXPECT_NE(refused.Stderr().find("cannot reach the cluster's broker"), std::string::npos) << refused.Stderr();

  const std::uint16_t later = StartNode("C", "join_later=1\r\n");
  auto pilot = Pilot(later, "LATE");
  auto caller = Pilot(a, "CALL");
  ASSERT_TRUE(broker->Start()) << broker->Log();
  // Once node C has joined, a message from node A reaches its pilot, and its callsign is held.
  bool reached = false;
  for (int attempt = 0; attempt < 30 && !reached; ++attempt) {
    caller->SendLine("#TMCALL:LATE:ping");
    reached = pilot->ReadLine(500ms) == "#TMCALL:LATE:ping";
  }
  EXPECT_TRUE(reached);
  ExpectRefused(a, "#APLATE:SERVER:KEL-MORANT:pil,ot;\"pw\":1:2:3", "LATE");
}

// The entry lines of the next pilot ("P") or controller ("A") list the administrator gets.
std::vector<std::string> NextList(LineClient& admin, const std::string& kind) {
  const std::string head = "$ADMIN:KEL-MORANT:NEW" + kind + "LIST:";
  for (int skipped = 0; skipped < 100; ++skipped) {
    const auto line = admin.ReadLine(15s);
    if (!line) break;
    if (!line->starts_with(head)) continue;
    std::vector<std::string> entries(static_cast<std::size_t>(std::stoi(line->substr(head.size()))));
    for (std::string& entry : entries) entry = admin.ReadLine().value_or("(missing)");
    return entries;
  }
  ADD_FAILURE() << "no " << head << " line";
  return {"(none)"};
}

// Reads lists until one matches `expected`, entry by entry; the last one read otherwise.
std::vector<std::string> ListMatching(LineClient& admin, const std::string& kind,
                                      const std::vector<std::string>& expected) {
  std::vector<std::string> entries;
  const auto matches = [&] {
    if (entries.size() != expected.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (!std::regex_match(entries[i], std::regex(expected[i]))) return false;
    }
    return true;
  };
  for (int lists = 0; lists < 6; ++lists) {
    entries = NextList(admin, kind);
    if (matches()) break;
  }
  EXPECT_TRUE(matches()) << "last list: " << ::testing::PrintToString(entries);
  return entries;
}

boost::json::value StatusDocument(std::uint16_t httpPort) {
  LineClient client(httpPort);
  client.SendRaw("GET /api/v1/status.json HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n");
  const std::string raw = client.ReadUntilClosed();
  const std::size_t body = raw.find("\r\n\r\n");
  if (body == std::string::npos) return nullptr;
  return boost::json::parse(raw.substr(body + 4));
}

const boost::json::value* Station(const boost::json::value& document, const char* list, const char* callsign) {
  if (!document.is_object()) return nullptr;
  for (const boost::json::value& station : document.at(list).as_array()) {
    if (station.at("callsign") == callsign) return &station;
  }
  return nullptr;
}

// The administrator of node A lists node B's stations after A's own, with B's name where the
// address would be; logins and logouts on B reach it without waiting for a tick, and what B's
// stations report comes with B's next roster. A's status document shows B's stations too.
TEST_F(Cluster, OneNodeSAdministratorAndStatusDocumentShowEveryNodeSStations) {
  const std::uint16_t a = StartNode("A", "[http]\r\nport=0\r\n"), b = StartNode("B");
  const std::uint16_t httpA = HttpPort("A");
  auto local = Pilot(a, "LOC");
  LineClient admin(a);
  admin.SendLine("#CADMIN:SERVER:KEL-MORANT:adminpw");
  const std::string time = R"(\d{1,2}:\d\d:\d\d)";
  const std::string localLine = R"(\$ADMIN:KEL-MORANT:PLIST:LOC:127\.0\.0\.1:)" + time + ":" + time + ":2:3:";
  ListMatching(admin, "P", {localLine});

  auto pilot = Pilot(b, "FAR1");
  ListMatching(admin, "P", {localLine, R"(\$ADMIN:KEL-MORANT:PLIST:FAR1:B:)" + time + ":" + time + ":2:3:"});
  auto atc = Atc(b, "CTR");
  ListMatching(admin, "A", {R"(\$ADMIN:KEL-MORANT:ALIST:CTR:B:)" + time + ":" + time});

  pilot->SendLine("@N:FAR1:7000:1:49.5:2:35000:450:0:0:x");
  ListMatching(admin, "P", {localLine, R"(\$ADMIN:KEL-MORANT:PLIST:FAR1:B:)" + time + ":" + time + ":2:3:x"});
  const boost::json::value status = StatusDocument(httpA);
  const auto* far = Station(status, "pilots", "FAR1");
  ASSERT_NE(far, nullptr) << status;
  EXPECT_EQ(far->at("node"), "B");
  EXPECT_EQ(far->at("latitude").to_number<double>(), 49.5);
  EXPECT_EQ(far->at("report").as_array().back(), "x");
  const auto* here = Station(status, "pilots", "LOC");
  ASSERT_NE(here, nullptr) << status;
  EXPECT_EQ(here->at("node"), "A");
  EXPECT_EQ(status.at("pilots").as_array().front().at("callsign"), "LOC");
  const auto* ctr = Station(status, "controllers", "CTR");
  ASSERT_NE(ctr, nullptr) << status;
  EXPECT_EQ(ctr->at("node"), "B");
  EXPECT_EQ(status.at("server").at("stations").at("pilots"), 2);
  // The metrics count this node's own stations, under its name.
  LineClient metrics(httpA);
  metrics.SendRaw("GET /metrics HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n");
  EXPECT_NE(metrics.ReadUntilClosed().find("\nkel_stations{node=\"A\",kind=\"pilot\"} 1\n"), std::string::npos);

  pilot.reset();
  ListMatching(admin, "P", {localLine});
}

}  // namespace
}  // namespace kel::test
