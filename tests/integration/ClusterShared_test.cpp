#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "integration/ClusterFixture.h"

namespace kel::test {
namespace {

using ClusterShared = Cluster;

const std::string kPlan = "I:H/A320:420:LFPG:01/01/2099:1000:F350:LFBO";
const std::string kAck = ":FP d\xE9pos\xE9";

// A pilot's flight plan filing as it reaches the store: "$FP" + callsign + ":" + any + ":" + plan.
std::string Filing(const std::string& callsign, const std::string& plan) { return "$FP" + callsign + ":SERVER:" + plan; }

// Each node's pilots, administrator and newcomers see the one board and the one clock, whichever
// node the weather feeder is on; a node started later takes them at once.
TEST_F(ClusterShared, TheWeatherBoardAndTheZuluClockAreTheCluster) {
  const std::uint16_t a = StartNode("A"), b = StartNode("B");
  auto meteo = Meteo(a);
  auto pilot = Pilot(b, "AFR1");
  auto admin = Admin(b);

  meteo->SendLine("METAR:x:y:LFPG 141000Z 27010KT");
  EXPECT_EQ(ReadUntil(*pilot, "METAR:"), "METAR:LFPG 141000Z 27010KT");
  EXPECT_EQ(ReadUntil(*admin, "$ADMIN:KEL-MORANT:NEWMLIST:"), "$ADMIN:KEL-MORANT:NEWMLIST:1");
  EXPECT_EQ(admin->ReadLine(), "$ADMIN:KEL-MORANT:MLIST:LFPG:LFPG 141000Z 27010KT");
  meteo->SendLine("METAR:x:y:EGLL 141020Z 09005KT");
  meteo->SendLine("METAR:x:y:lfpg 141030Z 28012KT");  // replaces LFPG in place
  meteo->SendLine("ZULU:x:y:14:30");
  EXPECT_EQ(ReadUntil(*pilot, "ZULU:"), "ZULU:14:30");
  EXPECT_EQ(ReadUntil(*admin, "ZULU:"), "ZULU:14:30");

  // A newcomer on either node, and on a node that joins now, gets the board in board order and
  // the running clock.
  const std::uint16_t c = StartNode("C");
  for (const std::uint16_t port : {a, b, c}) {
    LineClient late(port);
    late.SendLine("#APLATE" + std::to_string(port) + ":SERVER:KEL-MORANT:pil,ot;\"pw\":1:2:3");
    late.ReadLine();  // welcome
    EXPECT_EQ(late.ReadLine(), "METAR:lfpg 141030Z 28012KT") << port;
    EXPECT_EQ(late.ReadLine(), "METAR:EGLL 141020Z 09005KT") << port;
    const auto zulu = late.ReadLine();
    ASSERT_TRUE(zulu) << port;
    EXPECT_TRUE(zulu->starts_with("ZULU:14:3")) << *zulu;
  }

  meteo->SendLine("DZULU:x:y");
  EXPECT_EQ(ReadUntil(*admin, "$ADMIN:KEL-MORANT:ZULU"), "$ADMIN:KEL-MORANT:ZULU INACTIVE");
  meteo->SendLine("DALLMETAR:x:y");
  EXPECT_EQ(ReadUntil(*admin, "$ADMIN:KEL-MORANT:NEWMLIST:"), "$ADMIN:KEL-MORANT:NEWMLIST:0");
  LineClient after(c);
  after.SendLine("#APAFTER:SERVER:KEL-MORANT:pil,ot;\"pw\":1:2:3");
  after.ReadLine();
  after.SendLine("#TMAFTER:AFTER:marker");  // no board, no clock: the marker comes next
  EXPECT_EQ(after.ReadLine(), "#TMAFTER:AFTER:marker");
}

// A plan filed on one node is acknowledged once stored, reaches the controllers of every node,
// is answered by every node's queries and written to every node's file, and is handed back at
// the pilot's next login on another node.
TEST_F(ClusterShared, AFlightPlanFiledOnOneNodeIsTheCluster) {
  const std::uint16_t a = StartNode("A"), b = StartNode("B");
  auto tower = Atc(b, "TWR");
  auto pilot = Pilot(a, "AFR1");
  Settle();
  pilot->SendLine(Filing("AFR1", kPlan));
  EXPECT_EQ(pilot->ReadLine(), "$ACUDEPOT:AFR1" + kAck);
  EXPECT_EQ(ReadUntil(*tower, "$FP"), "$FPAFR1:TWR:" + kPlan);
  tower->SendLine("$CQTWR:SERVER:DEPOTFP:TOUS");
  EXPECT_EQ(ReadUntil(*tower, "$DEPOTFP"), "$DEPOTFP:TWR:AFR1:" + kPlan);
  EXPECT_EQ(FileOf("B", "liste_fp.txt"), "AFR1\t" + kPlan + "\r\n");
  tower->SendLine("$CQTWR:SERVER:FP:AFR1");  // the pilot's record is on node A
  EXPECT_EQ(ReadUntil(*tower, "$FP"), "$FPAFR1:TWR:" + kPlan);

  // Back on the other node, under another spelling: the same entry, handed back, and its line
  // reaches the controllers of both nodes.
  auto towerA = Atc(a, "TWA");
  pilot.reset();
  Settle();
  LineClient again(b);
  again.SendLine("#APafr1:SERVER:KEL-MORANT:pil,ot;\"pw\":1:2:3");
  EXPECT_EQ(again.ReadLine(), "#TMserver:afr1" + kWelcomeTail);
  EXPECT_EQ(again.ReadLine(), "$FPDEPOT:afr1:" + kPlan);
  EXPECT_EQ(ReadUntil(*tower, "$FPafr1"), "$FPafr1:TWR:" + kPlan);
  EXPECT_EQ(ReadUntil(*towerA, "$FPafr1"), "$FPafr1:TWA:" + kPlan);

  // A node that joins later has the store at once, and writes it to its own file.
  const std::uint16_t c = StartNode("C");
  auto late = Atc(c, "LATE");
  late->SendLine("$CQLATE:SERVER:DEPOTFP:TOUS");
  EXPECT_EQ(ReadUntil(*late, "$DEPOTFP"), "$DEPOTFP:LATE:AFR1:" + kPlan);
  EXPECT_EQ(FileOf("C", "liste_fp.txt"), "AFR1\t" + kPlan + "\r\n");
}

// Two spellings of one callsign file on two nodes at once: the later write of the bucket wins,
// and both nodes end with the same store and the same file.
TEST_F(ClusterShared, FilingsOfOneCallsignOnTwoNodesEndWithOneStore) {
  const std::uint16_t a = StartNode("A"), b = StartNode("B");
  auto lower = Pilot(a, "dup1");
  auto upper = Pilot(b, "DUP1");
  Settle();
  lower->SendLine(Filing("dup1", "lower:x:x:x:01/01/2099"));
  upper->SendLine(Filing("DUP1", "upper:x:x:x:01/01/2099"));
  EXPECT_EQ(lower->ReadLine(), "$ACUDEPOT:dup1" + kAck);
  EXPECT_EQ(upper->ReadLine(), "$ACUDEPOT:DUP1" + kAck);
  Settle();
  const std::string fileA = FileOf("A", "liste_fp.txt");
  EXPECT_EQ(fileA, FileOf("B", "liste_fp.txt"));
  EXPECT_TRUE(fileA == "dup1\tupper:x:x:x:01/01/2099\r\n" || fileA == "dup1\tlower:x:x:x:01/01/2099\r\n" ||
              fileA == "DUP1\tupper:x:x:x:01/01/2099\r\n" || fileA == "DUP1\tlower:x:x:x:01/01/2099\r\n")
      << fileA;
}

// What was acknowledged survives a broker restart and a node killed outright: filings and
// weather made while the broker was away reach every node once it is back, and a killed node
// restarted in its folder serves the cluster's store, board and clock again.
TEST_F(ClusterShared, EveryNodeConvergesAfterABrokerRestartAndAKilledNode) {
  const std::uint16_t a = StartNode("A"), b = StartNode("B");
  auto meteo = Meteo(a);
  auto pilotA = Pilot(a, "PA");
  auto pilotB = Pilot(b, "PB");
  meteo->SendLine("METAR:x:y:LFPG 141000Z");
  pilotA->SendLine(Filing("PA", "before:x:x:x:01/01/2099"));
  EXPECT_EQ(pilotA->ReadLine(), "METAR:LFPG 141000Z");
  EXPECT_EQ(pilotA->ReadLine(), "$ACUDEPOT:PA" + kAck);
  EXPECT_EQ(ReadUntil(*pilotB, "METAR:"), "METAR:LFPG 141000Z");

  broker->Stop();
  pilotB->SendLine(Filing("PB", "offline:x:x:x:01/01/2099"));
  EXPECT_EQ(pilotB->ReadLine(), "$ACUDEPOT:PB" + kAck);  // stored in B's file, by the local rule
  meteo->SendLine("ZULU:x:y:10:00");
  EXPECT_EQ(ReadUntil(*pilotA, "ZULU:"), "ZULU:10:00");
  ASSERT_TRUE(broker->Start()) << broker->Log();

  const std::string both = "PA\tbefore:x:x:x:01/01/2099\r\nPB\toffline:x:x:x:01/01/2099\r\n";
  bool converged = false;
  for (int attempt = 0; attempt < 40 && !converged; ++attempt) {
    std::this_thread::sleep_for(250ms);
    converged = FileOf("A", "liste_fp.txt") == both && FileOf("B", "liste_fp.txt") == both;
  }
  EXPECT_TRUE(converged) << FileOf("A", "liste_fp.txt") << "--\n" << FileOf("B", "liste_fp.txt");
  EXPECT_EQ(ReadUntil(*pilotB, "ZULU:"), "ZULU:10:00");

  nodes["B"].process->Signal(SIGKILL);
  nodes["B"].process->WaitExit();
  pilotB.reset();
  std::this_thread::sleep_for(3500ms);  // B's callsigns are free after the lease
  const std::uint16_t again = RestartNode("B");
  LineClient back(again);
  back.SendLine("#APPB:SERVER:KEL-MORANT:pil,ot;\"pw\":1:2:3");
  EXPECT_EQ(back.ReadLine(), "#TMserver:PB" + kWelcomeTail);
  EXPECT_EQ(back.ReadLine(), "METAR:LFPG 141000Z");
  const auto zulu = back.ReadLine();
  ASSERT_TRUE(zulu);
  EXPECT_TRUE(zulu->starts_with("ZULU:10:0")) << *zulu;
  EXPECT_EQ(back.ReadLine(), "$FPDEPOT:PB:offline:x:x:x:01/01/2099");
  EXPECT_EQ(FileOf("B", "liste_fp.txt"), both);
}

}  // namespace
}  // namespace kel::test
