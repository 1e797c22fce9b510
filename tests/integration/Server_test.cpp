/*
 * End-to-end tests that run the real server binary in temporary folders through ServerProcess,
 * checking its exit status, its stdout and stderr, and the log file it writes under today's name.
 * They cover a normal run ended by SIGTERM, shutdown with a client still connected, a second
 * instance meeting the single-instance guard, start failures from bad settings or a taken port,
 * and start failures when a seccomp filter refuses calls the event loop needs. PortHolder and
 * Refuse create those conditions, and ServerLines drops sanitizer lines from stderr before it is
 * compared.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "integration/ServerProcess.h"
#include "support/LineClient.h"
#include "support/TempDir.h"

namespace kel::test {
namespace {

TEST(Server, LogsConnectionsAndWritesTheLogOnSigterm) {
  TempDir dir;
  WriteServerIni(dir.path());
  ServerProcess server(dir.path());
  const auto port = server.WaitListening();
  ASSERT_TRUE(port) << server.Stderr();
  {
    LineClient client(*port);
    ASSERT_TRUE(client.Connected());
    // Sending an empty line and then leaving the scope closes the client, so the server sees both
    // a connection and a close.
    client.SendLine("");
  }
  // The disconnect is logged once the server has seen the close; the log is written through.
  const std::string logName = TodaysLogName(1);
  // Polls up to 200 times at 10 ms each, about two seconds, for the disconnect entry to reach the
  // file before SIGTERM is sent.
  for (int i = 0; i < 200 && dir.Read(logName).find("disconnected") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitExit(), 0);
  const std::string log = dir.Read(logName);
  // rfind starting at position 0 matches only at the very start, so the log must begin with this
  // banner.
  EXPECT_EQ(log.rfind("Kel-morant_2.81 ", 0), 0u) << log;
  EXPECT_NE(log.find("\r\n*******************\r\nouvert le "), std::string::npos);
  EXPECT_NE(log.find(":127.0.0.1 connected\r\n"), std::string::npos);
  EXPECT_NE(log.find(":127.0.0.1 disconnected\r\n"), std::string::npos);
  const std::size_t closing = log.rfind("ferm\xE9 le ");
  ASSERT_NE(closing, std::string::npos);
  // The first CRLF after the closing entry must be the file's last two bytes, so the closing entry
  // is the final line.
  EXPECT_EQ(log.find("\r\n", closing), log.size() - 2);
}

TEST(Server, ShutdownClosesClientsWithoutLoggingTheirDisconnect) {
  TempDir dir;
  WriteServerIni(dir.path());
  ServerProcess server(dir.path());
  const auto port = server.WaitListening();
  ASSERT_TRUE(port);
  LineClient client(*port);
  const std::string logName = TodaysLogName(1);
  // Waits until the connection is logged, so the client is registered before shutdown. The leading
  // space keeps a "disconnected" entry from matching.
  for (int i = 0; i < 200 && dir.Read(logName).find(" connected") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitExit(), 0);
  EXPECT_TRUE(client.WaitClosed());
  const std::string log = dir.Read(logName);
  EXPECT_NE(log.find(":127.0.0.1 connected\r\n"), std::string::npos);
  // A client closed by the shutdown itself must leave no disconnect entry.
  EXPECT_EQ(log.find("disconnected"), std::string::npos) << log;
  EXPECT_NE(log.find("ferm\xE9 le "), std::string::npos);
}

TEST(Server, ASecondInstanceEndsAtOnceTouchingNothing) {
  TempDir first;
  WriteServerIni(first.path());
  ServerProcess server(first.path());
  ASSERT_TRUE(server.WaitListening());
  TempDir second;
  WriteServerIni(second.path());
  // The second instance gets its own folder so that the files it leaves can be listed.
  ServerProcess again(second.path());
  EXPECT_EQ(again.WaitExit(), 0);
  EXPECT_EQ(again.Stdout(), "");
  // Only the two capture files and server.ini are present, so the second instance created no log
  // file.
  EXPECT_EQ(second.Names(), (std::vector<std::string>{".stderr", ".stdout", "server.ini"}));
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitExit(), 0);
}

// A listening socket of the test's own, on every local address, so the server's port is taken.
class PortHolder {
 public:
  // A zeroed sockaddr_in means every local address and port 0, so the system picks a free port,
  // which getsockname reads back.
  PortHolder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(fd_, 1);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~PortHolder() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// avion is written to server.ini, portTaken selects the held port instead of "0", and errorPart
// must appear in stderr.
struct BadStart {
  const char* name;
  const char* avion;
  bool portTaken;
  const char* errorPart;
  friend void PrintTo(const BadStart& c, std::ostream* os) { *os << c.name; }
};

class FailingStart : public ::testing::TestWithParam<BadStart> {};

TEST_P(FailingStart, ExitsWithStatusOneAndSaysWhyOnStderr) {
  PortHolder holder;
  TempDir dir;
  // The holder exists in every case, but its port is written only when portTaken is set.
  WriteServerIni(dir.path(), GetParam().portTaken ? std::to_string(holder.port()) : "0", GetParam().avion);
  ServerProcess server(dir.path());
  EXPECT_EQ(server.WaitExit(), 1);
  EXPECT_NE(server.Stderr().find(GetParam().errorPart), std::string::npos) << server.Stderr();
  EXPECT_EQ(server.Stdout(), "");
  // Even a start that fails writes the closing entry to the log.
  EXPECT_NE(dir.Read(TodaysLogName(1)).find("ferm\xE9 le "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Settings, FailingStart,
                         ::testing::Values(BadStart{"AvionNotANumber", "abc", false, "'abc'"},
                                           BadStart{"PortTaken", "600", true, "(10048)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a service manager's system-call filter does to a server: the calls fail with EPERM (this
// machine's architecture only, which is all a test child runs).
std::function<void()> Refuse(std::vector<std::uint32_t> calls) {
  // The program loads the call number and has one equality jump per listed call, each jumping n-i
  // ahead to the final EPERM return, with allow as the fall-through. With n = 2, the jump at index
  // 1 skips 2 and the jump at index 2 skips 1, both landing at index 4. The count is held in an
  // unsigned char, so it cannot exceed 255.
  return [calls] {
    const auto n = static_cast<unsigned char>(calls.size());
    std::vector<sock_filter> code{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (unsigned char i = 0; i < n; ++i) {
      code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, calls[i], static_cast<unsigned char>(n - i), 0));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
    const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    // PR_SET_NO_NEW_PRIVS must be set before an unprivileged process may install a filter. Status
    // 126 keeps a failure here apart from 127 and from the server's own statuses.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      ::_exit(126);
    }
  };
}

// A sanitizer's runtime, refused the same calls, says so on stderr too ("==pid==WARNING: ...");
// those lines are the instrumentation's, not the server's.
std::string ServerLines(const std::string& text) {
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    // end is one past the next newline, or the end of the text when no newline remains, so a last
    // line without a newline is kept whole.
    const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
    if (text.compare(start, 2, "==") != 0) kept.append(text, start, end - start);
    start = end;
  }
  return kept;
}

struct RefusedLoop {
  const char* name;
  std::vector<std::uint32_t> calls;
  const char* stderrText;
};

class RefusedEventLoop : public ::testing::TestWithParam<RefusedLoop> {};

// Refused epoll, or no way to find the descriptor of Asio's reactor to nest it in the server's
// loop: the start ends before anything listens, with one line and status 1.
TEST_P(RefusedEventLoop, EndsTheStartWithOneLineAndStatusOne) {
  TempDir dir;
  WriteServerIni(dir.path());
  // Passed as the beforeExec hook, the filter applies only to the server child and never to the
  // test process.
  ServerProcess server(dir.path(), {}, 0, {}, Refuse(GetParam().calls));
  EXPECT_EQ(server.WaitExit(), 1);
  EXPECT_EQ(ServerLines(server.Stderr()), GetParam().stderrText);
  EXPECT_EQ(server.Stdout(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Filters, RefusedEventLoop,
    ::testing::Values(RefusedLoop{"Epoll", {SYS_epoll_create1, SYS_epoll_create},
                                  "kelmorant: cannot start the event loop: Operation not permitted\n"},
                      RefusedLoop{"ProcFd", {SYS_readlink, SYS_readlinkat},
                                  "kelmorant: cannot start the event loop: Asio's epoll descriptor not found in "
                                  "/proc/self/fd (is /proc mounted?)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kel::test
