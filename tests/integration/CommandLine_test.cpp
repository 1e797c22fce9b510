/*
 * Runs the server executable in temporary folders to check its command line. A parameterised suite
 * feeds argument lists through ServerProcess and matches the exit status, stdout and stderr
 * against regular expressions, then checks that the folder gained no file of its own. Two tests
 * check that --config takes settings from one folder while the run's files are written to the
 * working folder, and that a missing settings file fails the start with status 1. When built with
 * libsystemd, a datagram listener bound at NOTIFY_SOCKET records the messages the server sends
 * there around start-up and shutdown.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <regex>

#include "integration/ServerProcess.h"
#include "support/LineClient.h"
#include "support/TempDir.h"

namespace kel::test {
namespace {

// One argument case: the exit status expected, and regexes searched in the captured stdout and
// stderr, where "^$" demands empty output; name only labels the generated test.
struct Answer {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* stdoutPattern;
  const char* stderrPattern;
  friend void PrintTo(const Answer& c, std::ostream* os) { *os << c.name; }
};

class Answers : public ::testing::TestWithParam<Answer> {};

// These never reach the single-instance guard, so they answer even while a server runs.
TEST_P(Answers, PrintsAndExitsWithoutServingOrTouchingTheFolder) {
  TempDir dir;
  WriteServerIni(dir.path());
  ServerProcess process(dir.path(), {}, 0, GetParam().args);
  EXPECT_EQ(process.WaitExit(), GetParam().status);
  EXPECT_TRUE(std::regex_search(process.Stdout(), std::regex(GetParam().stdoutPattern))) << process.Stdout();
  EXPECT_TRUE(std::regex_search(process.Stderr(), std::regex(GetParam().stderrPattern))) << process.Stderr();
  // Besides server.ini only the captured .stderr and .stdout files may be present, so any other
  // name means the run wrote a log or a flight plan list.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{".stderr", ".stdout", "server.ini"}));
}

// Usage errors exit with 2 and the informational options with 0; the lambda names each instance
// after Answer::name, giving for example Arguments/Answers.Help.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Answers,
    ::testing::Values(Answer{"Version", {"--version"}, 0, "^kelmorant [0-9]+\\.[0-9]+\\.[0-9]+\n$", "^$"},
                      Answer{"Help", {"--help"}, 0, "^Usage: kelmorant .*\n[\\s\\S]*--config FILE[\\s\\S]*--headless", "^$"},
                      Answer{"UnknownOption", {"--port", "6809"}, 2, "^$",
                             "^kelmorant: unknown option '--port'\nTry 'kelmorant --help'.\n$"},
                      Answer{"StrayArgument", {"server.ini"}, 2, "^$", "unexpected argument 'server.ini'"},
                      Answer{"ConfigWithoutFile", {"--headless", "--config"}, 2, "^$", "'--config' needs a file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigOption, SettingsComeFromTheNamedFileAndEverythingElseStaysInTheWorkingFolder) {
  TempDir settings;
  WriteServerIni(settings.path());
  TempDir work;
  ServerProcess server(work.path(), {}, 0, {"--headless", "--config", settings.File("server.ini")});
  const auto port = server.WaitListening();
  ASSERT_TRUE(port) << server.Stderr();
  LineClient pilot(*port);
  pilot.SendLine("#APAFR1:SERVER:KEL-MORANT:pil,ot;\"pw\":a:b:c");
  EXPECT_EQ(pilot.ReadLine(), "#TMserver:AFR1:KEL-MORANT connexion accept\xE9" "e");
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitExit(), 0);
  // The plan list and the day's log appear in work while settings keeps only server.ini, so
  // --config moves where settings are read from, not where files are written.
  EXPECT_TRUE(work.Exists("liste_fp.txt"));
  EXPECT_NE(work.Read(TodaysLogName(1)).find("ferm\xE9 le "), std::string::npos);
  EXPECT_EQ(settings.Names(), (std::vector<std::string>{"server.ini"}));
}

TEST(ConfigOption, AMissingFileIsAStartUpFailure) {
  TempDir work;
  ServerProcess server(work.path(), {}, 0, {"--config", work.File("absent.ini")});
  EXPECT_EQ(server.WaitExit(), 1);
  EXPECT_NE(server.Stderr().find("cannot read " + work.File("absent.ini")), std::string::npos) << server.Stderr();
  EXPECT_EQ(server.Stdout(), "");
}

#ifdef KEL_HAVE_LIBSYSTEMD
// The service manager's end of NOTIFY_SOCKET: a datagram socket in the test's folder.
class NotifyListener {
 public:
  explicit NotifyListener(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most sizeof sun_path - 1 bytes leaves the zero terminator from
    // value-initialisation in place; a longer path is cut short.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // The ten-second receive timeout keeps Next from blocking forever when the server never
    // notifies; recv then fails and Next returns an empty string.
    const timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~NotifyListener() { ::close(fd_); }
  /// The next message, or empty after ten seconds without one.
  std::string Next() {
    char buffer[512];
    const ssize_t size = ::recv(fd_, buffer, sizeof buffer, 0);
    return size > 0 ? std::string(buffer, static_cast<std::size_t>(size)) : "";
  }

 private:
  std::string path_;
  int fd_ = -1;
};

TEST(ServiceManager, IsToldReadyOnceListeningAndStoppingAtShutdown) {
  TempDir dir;
  WriteServerIni(dir.path());
  NotifyListener manager(dir.File("notify"));
  ServerProcess server(dir.path(), {{"NOTIFY_SOCKET", dir.File("notify")}});
  const auto port = server.WaitListening();
  ASSERT_TRUE(port) << server.Stderr();
  // READY=1 must be the first datagram, sent after WaitListening has seen the port, so a client
  // can connect straight away.
  EXPECT_EQ(manager.Next(), "READY=1");
  // Ready means clients are served.
  LineClient client(*port);
  EXPECT_TRUE(client.Connected());
  server.Signal(SIGTERM);
  EXPECT_EQ(manager.Next(), "STOPPING=1");
  EXPECT_EQ(server.WaitExit(), 0);
}

TEST(ServiceManager, IsNotToldReadyWhenStartUpFails) {
  TempDir dir;
  WriteServerIni(dir.path(), "0", "abc");
  NotifyListener manager(dir.File("notify"));
  ServerProcess server(dir.path(), {{"NOTIFY_SOCKET", dir.File("notify")}});
  EXPECT_EQ(server.WaitExit(), 1);
  // The start fails, yet the first datagram is STOPPING=1, which shows READY=1 was never sent
  // before it.
  EXPECT_EQ(manager.Next(), "STOPPING=1");
}
#endif

}  // namespace
}  // namespace kel::test
