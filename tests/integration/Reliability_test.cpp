#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include "integration/ServerProcess.h"
#include "support/LineClient.h"
#include "support/TempDir.h"

namespace kel::test {
namespace {

const std::string kPassword = "pil,ot;\"pw\"";

std::unique_ptr<LineClient> LoginAtc(std::uint16_t port, const std::string& callsign) {
  auto atc = std::make_unique<LineClient>(port);
  atc->SendLine("#AA" + callsign + ":KEL-MORANT:x:y:" + kPassword);
  EXPECT_TRUE(atc->ReadLine());
  EXPECT_TRUE(atc->ReadLine());
  atc->SendLine("%" + callsign + ":x:y:100:z:48.0:2.0:0");
  return atc;
}

std::unique_ptr<LineClient> LoginPilot(std::uint16_t port, const std::string& callsign) {
  auto pilot = std::make_unique<LineClient>(port);
  pilot->SendLine("#AP" + callsign + ":SERVER:KEL-MORANT:" + kPassword + ":a:b:c");
  EXPECT_EQ(pilot->ReadLine(), "#TMserver:" + callsign + ":KEL-MORANT connexion accept\xE9" "e");
  return pilot;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class Reliability : public ::testing::Test {
 protected:
  void Start(unsigned long fileLimit = 0, std::map<std::string, std::string> env = {}) {
    WriteServerIni(dir.path());
    server.emplace(dir.path(), std::move(env), fileLimit);
    const auto listening = server->WaitListening();
    ASSERT_TRUE(listening) << server->Stderr();
    port = *listening;
  }
  void TearDown() override {
    if (!server) return;
    server->Signal(SIGTERM);
    EXPECT_EQ(server->WaitExit(), 0);
  }
  std::string Log() const { return dir.Read(TodaysLogName(1)); }

  TempDir dir;
  std::optional<ServerProcess> server;
  std::uint16_t port = 0;
};

TEST_F(Reliability, AClientThatNeverReadsIsCutOffWhileOthersKeepReceiving) {
  Start();
  auto deaf = LoginAtc(port, "DEAF");
  auto listener = LoginAtc(port, "EARS");
  auto pilot = LoginPilot(port, "AFR1");
  const std::string padding(50000, 'p');
  const std::string overflow = "Writing Socket Error n\xB0" "10055 : No buffer space available.";
  int sent = 0;
  // Loopback buffers hold a few MB before the server's own 1 MiB limit is reached.
  while (sent < 600 && Log().find(overflow) == std::string::npos) {
    const std::string report = "@N:AFR1:1:2:48.0:2.0:0:0:0:0:" + std::to_string(sent) + ":" + padding;
    pilot->SendLine(report);
    ASSERT_EQ(listener->ReadLine(), report) << "report " << sent;
    ++sent;
  }
  ASSERT_NE(Log().find(overflow), std::string::npos) << "after " << sent << " reports";
  EXPECT_TRUE(deaf->WaitClosed(std::chrono::seconds(10)));
  pilot->SendLine("@N:AFR1:1:2:48.0:2.0:0:0:0:0:after");
  EXPECT_EQ(listener->ReadLine(), "@N:AFR1:1:2:48.0:2.0:0:0:0:0:after");
}

TEST_F(Reliability, AFloodOfGarbageLeavesTheServerBoundedAndServing) {
  Start();
  std::mt19937 random(1234);
  std::string garbage(1 << 20, '\0');
  std::size_t total = 0;
  for (int connection = 0; connection < 100; ++connection) {
    for (char& c : garbage) c = static_cast<char>(random());
    LineClient client(port);
    client.SendRaw(garbage);
    total += garbage.size();
  }
  EXPECT_EQ(total, 100u << 20);
  auto atc = LoginAtc(port, "LFPG_TWR");
  auto pilot = LoginPilot(port, "AFR1");
  pilot->SendLine("#TMAFR1:LFPG_TWR:still here");
  EXPECT_EQ(atc->ReadLine(), "#TMAFR1:LFPG_TWR:still here");
  // A generous bound that unbounded buffering of 100 MB would break, even under the sanitizers.
  EXPECT_LT(server->ResidentKiB(), 400 * 1024);
}

TEST_F(Reliability, AFloodOfFailingPacketsGrowsNeitherMemoryNorTheLog) {
  // A small quarantine, so that under the address sanitizer freed memory is reused as it would be.
  const char* asan = std::getenv("ASAN_OPTIONS");
  Start(0, {{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=1"}});
  auto atc = LoginAtc(port, "LFPG_TWR");
  auto pilot = LoginPilot(port, "AFR1");
  const auto exchange = [&](int round) {
    const std::string report = "@N:AFR1:1:2:48.0:2.0:0:0:0:0:" + std::to_string(round);
    pilot->SendLine(report);
    EXPECT_EQ(atc->ReadLine(), report);
    const std::string message = "#TMLFPG_TWR:AFR1:round " + std::to_string(round);
    atc->SendLine(message);
    EXPECT_EQ(pilot->ReadLine(), message);
  };
  exchange(0);
  const long memoryBefore = server->ResidentKiB();
  const std::size_t logBefore = Log().size();

  // About 100 MB of 60 KB pilot logins cut after their first field, from one connection that
  // never logs in; the two stations keep talking in between.
  LineClient flooder(port);
  std::string chunk;
  for (int i = 0; i < 170; ++i) chunk += "#APCUT" + std::string(60000, 'x') + "\r\n";
  for (int round = 1; round <= 10; ++round) {
    flooder.SendRaw(chunk);
    exchange(round);
  }
  // A login on the same connection is answered only once every line before it was handled.
  flooder.SendLine("#APFLOOD:SERVER:KEL-MORANT:" + kPassword + ":a:b:c");
  ASSERT_TRUE(flooder.ReadLine(std::chrono::seconds(60)));

  const long memoryGrowthKiB = server->ResidentKiB() - memoryBefore;
  const std::size_t logGrowth = Log().size() - logBefore;
  std::cout << "flood of " << 10 * chunk.size() << " bytes: resident memory +" << memoryGrowthKiB << " KiB, log +"
            << logGrowth << " bytes\n";
  EXPECT_LT(memoryGrowthKiB, 16 * 1024);
  EXPECT_LT(logGrowth, 1u << 20);
  flooder.Close();
  EXPECT_TRUE(WaitFor([&] { return Log().find(" packet errors not logged (handle ") != std::string::npos; })) << Log();
}

TEST_F(Reliability, RunningOutOfDescriptorsIsLoggedOnceBackedOffAndRecovered) {
  Start(32);
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < 60; ++i) clients.push_back(std::make_unique<LineClient>(port));
  const std::string noFiles = "Accepting Socket Error n\xB0" "10024 : Trop de fichiers ouverts.";
  ASSERT_TRUE(WaitFor([&] { return Log().find(noFiles) != std::string::npos; })) << Log();
  const auto before = server->CpuTime();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // A server spinning on accept would burn about a core; backing off costs next to nothing.
  EXPECT_LT(server->CpuTime() - before, std::chrono::milliseconds(1000));
  std::string log = Log();
  std::size_t count = 0;
  for (std::size_t at = log.find(noFiles); at != std::string::npos; at = log.find(noFiles, at + 1)) ++count;
  EXPECT_EQ(count, 1u);
  clients.clear();
  auto atc = LoginAtc(port, "LFPG_TWR");
  auto pilot = LoginPilot(port, "AFR1");
  pilot->SendLine("#TMAFR1:LFPG_TWR:recovered");
  EXPECT_EQ(atc->ReadLine(), "#TMAFR1:LFPG_TWR:recovered");
}

TEST_F(Reliability, AFullDiskLosesNothingStoredAndTheNextWriteCatchesUp) {
  Start();
  auto pilot = LoginPilot(port, "AFR1");
  const auto file = [&](const std::string& plan) {
    pilot->SendLine("$FPAFR1:x:" + plan);
    EXPECT_EQ(pilot->ReadLine(), "$ACUDEPOT:AFR1:FP d\xE9pos\xE9");
  };
  file("plan:one:a:b:14/12/2024");
  ASSERT_EQ(dir.Read("liste_fp.txt"), "AFR1\tplan:one:a:b:14/12/2024\r\n");
  // The system refuses to grow any file past 16 bytes: as good as a full disk for us.
  const rlimit full{16, RLIM_INFINITY};
  ASSERT_EQ(::prlimit(server->Pid(), RLIMIT_FSIZE, &full, nullptr), 0);
  // A plan that did not reach the file is not acknowledged: the next line the pilot gets is the
  // answer to what it sent after the filing.
  pilot->SendLine("$FPAFR1:x:plan:two:a:b:14/12/2024");
  pilot->SendLine("#TMAFR1:AFR1:after the failed filing");
  EXPECT_EQ(pilot->ReadLine(), "#TMAFR1:AFR1:after the failed filing");
  EXPECT_EQ(dir.Read("liste_fp.txt"), "AFR1\tplan:one:a:b:14/12/2024\r\n");
  const rlimit freed{RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(::prlimit(server->Pid(), RLIMIT_FSIZE, &freed, nullptr), 0);
  // The log repairs itself at most once a second; the next filing finds room for everything.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto other = LoginPilot(port, "AFR2");
  other->SendLine("$FPAFR2:x:plan:three:a:b:14/12/2024");
  EXPECT_EQ(other->ReadLine(), "$ACUDEPOT:AFR2:FP d\xE9pos\xE9");
  EXPECT_EQ(dir.Read("liste_fp.txt"), "AFR1\tplan:two:a:b:14/12/2024\r\nAFR2\tplan:three:a:b:14/12/2024\r\n");
  EXPECT_TRUE(WaitFor([&] { return Log().find(":127.0.0.1:$FPAFR1:x:plan:two") != std::string::npos; })) << Log();
  EXPECT_NE(Log().find(": erreur paquet  "), std::string::npos);
}

// The stored plans by callsign; fails the test when the file is not whole lines.
std::map<std::string, std::string> ParsePlans(const std::string& file) {
  std::map<std::string, std::string> plans;
  EXPECT_TRUE(file.empty() || file.ends_with("\r\n")) << file;
  for (std::size_t at = 0; at < file.size();) {
    const std::size_t end = file.find("\r\n", at);
    const std::string line = file.substr(at, end - at);
    const std::size_t tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << line;
    plans[line.substr(0, tab)] = line.substr(tab + 1);
    at = end == std::string::npos ? file.size() : end + 2;
  }
  return plans;
}

TEST(Crashes, KillingTheServerAtRandomLosesNoAcknowledgedPlanAndNoLoggedLine) {
  TempDir dir;
  WriteServerIni(dir.path());
  std::mt19937 random(99);
  std::vector<std::string> acknowledged;  // callsigns whose first filing was acknowledged
  for (int run = 0; run < 50; ++run) {
    ServerProcess server(dir.path());
    const auto port = server.WaitListening();
    ASSERT_TRUE(port) << "run " << run << ": " << server.Stderr();
    // Everything acknowledged in earlier runs came back whole: that plan, or one filed after it.
    const auto stored = ParsePlans(dir.Read("liste_fp.txt"));
    for (const std::string& callsign : acknowledged) {
      const auto plan = stored.find(callsign);
      ASSERT_NE(plan, stored.end()) << "run " << run << " lost the plan of " << callsign;
      EXPECT_TRUE(plan->second.starts_with("I:A320:") || plan->second.starts_with("I:B737:")) << plan->second;
    }
    // Appended rather than "P" + text: GCC 12 at -O3 reports a false -Wrestrict on inserting
    // a literal in front of a temporary string.
    const std::string callsign = std::string("P").append(std::to_string(run));
    LineClient pilot(*port);
    pilot.SendLine("#AP" + callsign + ":SERVER:KEL-MORANT:" + kPassword + ":a:b:c");
    ASSERT_TRUE(pilot.ReadLine());
    pilot.SendLine("$FP" + callsign + ":x:I:A320:" + std::to_string(run) + ":LFPG:14/12/2024");
    ASSERT_EQ(pilot.ReadLine(), "$ACUDEPOT:" + callsign + ":FP d\xE9pos\xE9");
    acknowledged.push_back(callsign);
    // More filings in flight when the kill comes.
    for (int k = 0; k < 5; ++k) pilot.SendLine("$FP" + callsign + ":x:I:B737:" + std::to_string(k) + ":X:14/12/2024");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 20)(random)));
    server.Signal(SIGKILL);
    server.WaitExit();
    // Each run wrote its log as it went: it has its start and its pilot's connection.
    const std::string log = dir.Read(TodaysLogName(run + 1));
    ASSERT_NE(log.find("ouvert le "), std::string::npos) << "run " << run;
    ASSERT_NE(log.find(":127.0.0.1 connected\r\n"), std::string::npos) << "run " << run;
  }
}

}  // namespace
}  // namespace kel::test
