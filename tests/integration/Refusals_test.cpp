#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <memory>

#include "integration/ServerProcess.h"
#include "support/LineClient.h"
#include "support/TempDir.h"

namespace kel::test {
namespace {

const std::string kPassword = "pil,ot;\"pw\"";
const std::string kWelcomeTail = ":KEL-MORANT connexion accept\xE9" "e";

// Runs a command and returns what it printed, or nothing when it could not run or failed.
std::optional<std::string> Output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  if (::pclose(pipe.release()) != 0) return std::nullopt;
  return out;
}

TEST(Refusals, AClosedConnectionActsNoMoreAndBanToolsFindTheRefusal) {
  TempDir dir;
  WriteServerIni(dir.path());
  ServerProcess server(dir.path());
  const auto port = server.WaitListening();
  ASSERT_TRUE(port) << server.Stderr();

  // One write: a refused login, then two good ones that must not act on the closed connection.
  LineClient attacker(*port);
  attacker.SendRaw("#APBAD:SERVER:KEL-MORANT:wrong:a:b:c\r\n#APGHOST1:SERVER:KEL-MORANT:" + kPassword +
                   ":a:b:c\r\n#AAGHOSTC:KEL-MORANT:x:y:" + kPassword + "\r\n");
  EXPECT_EQ(attacker.ReadLine(), "$ERserver:connexion refus\xE9" "e");
  EXPECT_TRUE(attacker.WaitClosed());

  LineClient pilot(*port);
  pilot.SendLine("#APGHOST1:SERVER:KEL-MORANT:" + kPassword + ":a:b:c");
  EXPECT_EQ(pilot.ReadLine(), "#TMserver:GHOST1" + kWelcomeTail);
  LineClient atc(*port);
  atc.SendLine("#AAGHOSTC:KEL-MORANT:x:y:" + kPassword);
  EXPECT_EQ(atc.ReadLine(), "#TMserver:GHOSTC" + kWelcomeTail);
  LineClient duplicate(*port);
  duplicate.SendLine("#APGHOST1:SERVER:KEL-MORANT:" + kPassword + ":a:b:c");
  EXPECT_TRUE(duplicate.WaitClosed());

  server.Signal(SIGTERM);
  ASSERT_EQ(server.WaitExit(), 0);
  const std::string err = server.Stderr();
  EXPECT_NE(err.find("Z login refused kind=pilot callsign=BAD address=127.0.0.1 reason=wrong-password\n"),
            std::string::npos) << err;
  EXPECT_NE(err.find("Z login refused kind=pilot callsign=GHOST1 address=127.0.0.1 reason=duplicate-callsign\n"),
            std::string::npos) << err;
  EXPECT_EQ(err.find(kPassword), std::string::npos) << err;

  // The shipped filter counts the wrong password and nothing else of what the server printed.
  const auto result = Output("fail2ban-regex " + dir.File(".stderr") + " " KEL_SOURCE_DIR "/packaging/fail2ban/filter.conf");
  ASSERT_TRUE(result) << "fail2ban-regex did not run";
  EXPECT_NE(result->find(", 1 matched,"), std::string::npos) << *result;
}

}  // namespace
}  // namespace kel::test
