/*
 * Starts the server binary as a child process in a given folder, with a small fixed environment,
 * an optional open-file limit and a hook run in the child, and sends its stdout and stderr to
 * files in that folder. The parent then polls those files and the child's state. WaitListening
 * reads the port from the "listen:" line, WaitExit reaps the child and caches its status, and
 * CpuTime and ResidentKiB read the child's /proc entries. Once WaitExit has stored status_, Signal
 * does nothing and the destructor no longer kills and reaps. Free helpers probe the
 * single-instance guard socket, name today's log and write a server.ini.
 */
#include "integration/ServerProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>
#include <iterator>
#include <thread>
#include <vector>

#include "core/Clock.h"

namespace kel::test {
namespace {

// Reads the whole file as bytes. A missing or unreadable file yields an empty string, which the
// polling callers take as nothing written yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

ServerProcess::ServerProcess(const std::string& dir, std::map<std::string, std::string> env, unsigned long fileLimit,
                             std::vector<std::string> args, const std::function<void()>& beforeExec)
    : dir_(dir) {
  // emplace leaves any key the caller already put in env untouched, so these entries are only
  // defaults.
  env.emplace("PATH", "/usr/bin:/bin");
  env.emplace("LANG", "C");
  if (const char* asan = std::getenv("ASAN_OPTIONS")) env.emplace("ASAN_OPTIONS", asan);
  // The "key=value" strings are built before fork, so the child only has to collect pointers into
  // its copy of them.
  std::vector<std::string> entries;
  for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
  const std::string out = dir + "/.stdout";
  const std::string err = dir + "/.stderr";
  // Output of an earlier server in the same folder must not be mistaken for this one's.
  ::unlink(out.c_str());
  ::unlink(err.c_str());
  // The binary path itself becomes argv[0].
  args.insert(args.begin(), KEL_SERVER_BINARY);
  // If fork fails, pid_ stays negative, and the destructor's pid_ > 0 check then skips the kill.
  pid_ = ::fork();
  if (pid_ == 0) {
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Status 127 from the child means it could not enter the folder or execve failed.
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    // Zero keeps the inherited limit; otherwise the soft and hard limits are both set to the
    // value.
    if (fileLimit != 0) {
      const rlimit files{fileLimit, fileLimit};
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // Created fresh in the child and put on descriptors 1 and 2, so everything the server prints
    // lands in the files the parent reads.
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The hook runs after the folder, limit and redirections are set, as the last step before
    // execve, so whatever it installs applies to the server from its start.
    if (beforeExec) beforeExec();
    ::execve(KEL_SERVER_BINARY, argv.data(), envp.data());
    ::_exit(127);
  }
}

ServerProcess::~ServerProcess() {
  // Only a child not yet reaped by WaitExit is killed; the waitpid after the kill keeps it from
  // lingering as a zombie.
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

// Re-reads the whole stdout file every 10 ms until the deadline. The port is the decimal text
// between "listen:" and the next newline, e.g. "listen:40123\n" gives 40123; both finds must
// succeed, so a half-written line is not parsed.
std::optional<std::uint16_t> ServerProcess::WaitListening(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string out = Stdout();
    const std::size_t at = out.find("listen:");
    // When "listen:" is absent, at is npos and this find returns npos too.
    const std::size_t end = out.find('\n', at);
    if (at != std::string::npos && end != std::string::npos) {
      return static_cast<std::uint16_t>(std::stoi(out.substr(at + 7, end - at - 7)));
    }
    // A zero timeout polls the child once. Any exit ends the wait with nothing, but only an exit
    // with status 0 and both files empty counts as the single-instance case, reported through
    // ADD_FAILURE with a probe of the guard.
    if (const auto status = WaitExit(std::chrono::milliseconds(0))) {
      if (*status == 0 && Stdout().empty() && Stderr().empty()) {
        ADD_FAILURE() << "the server ended at once with status 0 without listening: "
                      << (InstanceGuardTaken() ? "another kelmorant server is running on this machine"
                                               : "a server that was running on this machine has ended since")
                      << " (single-instance guard)";
      }
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

void ServerProcess::Signal(int signal) {
  if (!status_) ::kill(pid_, signal);
}

// Polls waitpid without blocking every 10 ms until the deadline. Once the child is reaped, the
// status is kept, so later calls return it at once. A normal exit gives its code; a death by
// signal gives 128 plus the signal number, e.g. SIGKILL (9) gives 137.
std::optional<int> ServerProcess::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

// The fields are read from after the last ')', because the command name in parentheses may itself
// hold spaces or parentheses. The word after ") " is field 3, so fields 14 and 15 are the user and
// system clock ticks. For example, 250 ticks at 100 ticks per second give 2500 ms.
std::chrono::milliseconds ServerProcess::CpuTime() const {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid_) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stol(field);  // utime and stime
  }
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

// stol skips the spaces after "VmRSS:" and stops at the " kB" unit. The result is -1 when the line
// is absent, e.g. once the process has gone.
long ServerProcess::ResidentKiB() const {
  const std::string status = ReadFile("/proc/" + std::to_string(pid_) + "/status");
  const std::size_t at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

// Tries to bind the guard's abstract Unix socket name (a zero byte first in sun_path). The bind
// fails with EADDRINUSE only while some process holds that name. Any other failure reads as not
// taken, and when the bind succeeds, closing the socket frees the name again.
bool InstanceGuardTaken() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "MonMutexkelmorant2";
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // The length covers the family, the leading zero byte and the name, with no terminator, since
  // every byte of an abstract name counts.
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const bool taken = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 && errno == EADDRINUSE;
  ::close(fd);
  return taken;
}

// Drops every '/' from the date text, so sequence 1 gives "log_" + the date's remaining characters
// + "_1.txt".
std::string TodaysLogName(int sequence) {
  const std::string date = DateToText(CurrentDate(SystemClock()), DateTimeFormat{});
  std::string compact;
  for (char c : date) {
    if (c != '/') compact += c;
  }
  return "log_" + compact + "_" + std::to_string(sequence) + ".txt";
}

std::string ServerProcess::Stdout() const { return ReadFile(dir_ + "/.stdout"); }
std::string ServerProcess::Stderr() const { return ReadFile(dir_ + "/.stderr"); }

// Written in binary mode so the CRLF line ends reach the file unchanged. Port "0" by default lets
// the system choose a free port.
void WriteServerIni(const std::string& dir, const std::string& port, const std::string& avion) {
  std::ofstream out(dir + "/server.ini", std::ios::binary);
  out << "[password]\r\nclient=pil,ot;\"pw\"\r\nadmin=adminpw\r\nmeteo=meteopw\r\n[connect]\r\nport=" << port
      << "\r\n[inactiv]\r\navion=" << avion << "\r\n";
}

}  // namespace kel::test
