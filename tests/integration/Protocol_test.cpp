/*
 * End-to-end tests of the line protocol against a server process started on a temporary directory
 * written by WriteServerIni, using LineClient on the port it reports. They check message and
 * report relay between a pilot and a controller, that lines from a connection that never logged in
 * are not relayed, that a line split across writes is handled once, that a filed plan survives a
 * restart, and that the server runs with Qt on the offscreen platform. Each server must exit with
 * 0 on SIGTERM.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "integration/ServerProcess.h"
#include "support/LineClient.h"
#include "support/TempDir.h"

namespace kel::test {
namespace {

// The client password of WriteServerIni: commas, semicolons and quotes must come through as typed.
const std::string kPilotLogin = ":SERVER:KEL-MORANT:pil,ot;\"pw\":i1:i2:i3";

class LiveServer : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteServerIni(dir.path());
    server.emplace(dir.path());
    const auto listening = server->WaitListening();
    ASSERT_TRUE(listening) << server->Stderr();
    port = *listening;
  }

  // SetUp always creates the server before it asserts, so dereferencing it here is valid.
  void TearDown() override {
    server->Signal(SIGTERM);
    EXPECT_EQ(server->WaitExit(), 0);
  }

  TempDir dir;
  std::optional<ServerProcess> server;
  std::uint16_t port = 0;
};

TEST_F(LiveServer, PilotAndControllerExchangeATextMessageAndAPositionReport) {
  LineClient atc(port);
  atc.SendLine("#AALFPG_TWR:KEL-MORANT:x:y:pil,ot;\"pw\"");
  // A controller login gets the welcome line twice; the pilot below gets it once.
  EXPECT_EQ(atc.ReadLine(), "#TMserver:LFPG_TWR:KEL-MORANT connexion accept\xE9" "e");
  EXPECT_EQ(atc.ReadLine(), "#TMserver:LFPG_TWR:KEL-MORANT connexion accept\xE9" "e");
  atc.SendLine("%LFPG_TWR:x:y:50:z:49.0:2.5:0");

  LineClient pilot(port);
  pilot.SendLine("#APAFR123" + kPilotLogin);
  EXPECT_EQ(pilot.ReadLine(), "#TMserver:AFR123:KEL-MORANT connexion accept\xE9" "e");
  pilot.SendLine("#TMAFR123:LFPG_TWR:bonjour");
  pilot.SendLine("@N:AFR123:7000:1:49.1:2.5:35000:450:0:0:x");
  // The controller receives the text message and then the report, in the order the pilot sent
  // them.
  EXPECT_EQ(atc.ReadLine(), "#TMAFR123:LFPG_TWR:bonjour");
  EXPECT_EQ(atc.ReadLine(), "@N:AFR123:7000:1:49.1:2.5:35000:450:0:0:x");
  atc.SendLine("#TMLFPG_TWR:AFR123:cleared");
  EXPECT_EQ(pilot.ReadLine(), "#TMLFPG_TWR:AFR123:cleared");
}

TEST_F(LiveServer, AConnectionThatNeverLoggedInCannotSpeakForAStation) {
  LineClient atc(port);
  atc.SendLine("#AALFPG_TWR:KEL-MORANT:x:y:pil,ot;\"pw\"");
  ASSERT_TRUE(atc.ReadLine());
  ASSERT_TRUE(atc.ReadLine());
  LineClient stranger(port);
  // Neither line may reach the controller: its next line must be the genuine message below.
  stranger.SendLine("#TMAFR123:LFPG_TWR:spoofed");
  stranger.SendLine("#DAAFR123:flood");
  // A later line from a real station shows that nothing came before it.
  LineClient pilot(port);
  pilot.SendLine("#APAFR123" + kPilotLogin);
  ASSERT_TRUE(pilot.ReadLine());
  pilot.SendLine("#TMAFR123:LFPG_TWR:genuine");
  EXPECT_EQ(atc.ReadLine(), "#TMAFR123:LFPG_TWR:genuine");
}

TEST_F(LiveServer, ALineSplitAcrossTwoWritesIsHandledOnce) {
  LineClient pilot(port);
  // The split falls inside a login field, and the CR comes at the end of the second write.
  pilot.SendRaw("#APAFR123:SERVER:KEL-MOR");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pilot.SendRaw("ANT:pil,ot;\"pw\":i1:i2:i3\r");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The LF that ends the line arrives alone; it must not eat the next line's first character.
  pilot.SendRaw("\n#TMAFR123:AFR123:echo\r\n");
  EXPECT_EQ(pilot.ReadLine(), "#TMserver:AFR123:KEL-MORANT connexion accept\xE9" "e");
  EXPECT_EQ(pilot.ReadLine(), "#TMAFR123:AFR123:echo");
  // Nothing arriving within 200 ms shows that the split login was not handled twice.
  EXPECT_FALSE(pilot.ReadLine(std::chrono::milliseconds(200)));
}

TEST(ServerRestart, AFiledPlanSurvivesARestartAndIsHandedBack) {
  TempDir dir;
  WriteServerIni(dir.path());
  const std::string plan = "I:H/A320/L:450:LFPG:14/12/2024:1200:LFML:route";
  {
    ServerProcess server(dir.path());
    const auto port = server.WaitListening();
    ASSERT_TRUE(port);
    LineClient pilot(*port);
    pilot.SendLine("#APAFR123" + kPilotLogin);
    ASSERT_TRUE(pilot.ReadLine());
    pilot.SendLine("$FPAFR123:LFPG_DEL:" + plan);
    EXPECT_EQ(pilot.ReadLine(), "$ACUDEPOT:AFR123:FP d\xE9pos\xE9");
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitExit(), 0);
  }
  // A stored plan is one line: the callsign, a tab, the plan, then CRLF.
  EXPECT_EQ(dir.Read("liste_fp.txt"), "AFR123\t" + plan + "\r\n");
  ServerProcess server(dir.path());
  const auto port = server.WaitListening();
  ASSERT_TRUE(port);
  LineClient pilot(*port);
  // A lowercase callsign still gets back the plan filed as AFR123.
  pilot.SendLine("#APafr123" + kPilotLogin);
  EXPECT_EQ(pilot.ReadLine(), "#TMserver:afr123:KEL-MORANT connexion accept\xE9" "e");
  EXPECT_EQ(pilot.ReadLine(), "$FPDEPOT:afr123:" + plan);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitExit(), 0);
}

TEST(ServerWindow, RunsWithItsWindowOffscreenAndStopsOnSigterm) {
  TempDir dir;
  WriteServerIni(dir.path());
  ServerProcess server(dir.path(), {{"QT_QPA_PLATFORM", "offscreen"}});
  const auto port = server.WaitListening();
  ASSERT_TRUE(port) << server.Stderr();
  LineClient client(*port);
  client.SendLine("#CADMIN:SERVER:KEL-MORANT:adminpw");
  // rfind at position 0 tests for a prefix, since the welcome goes on after the final colon.
  EXPECT_EQ(client.ReadLine()->rfind("#TMserver:ADMINISTRATEUR:KEL-MORANT connexion accept\xE9" "e:", 0), 0u);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitExit(), 0);
}

}  // namespace
}  // namespace kel::test
