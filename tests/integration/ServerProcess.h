#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kel::test {

/// The real server binary, started in a folder with stdout and stderr captured to files.
/// It is killed when the object goes, so no test leaves a server behind.
class ServerProcess {
 public:
  /// Starts the binary in `dir` with `args`; `env` entries are added to a minimal environment
  /// without a display; `beforeExec` runs in the child just before the binary replaces it.
  explicit ServerProcess(const std::string& dir, std::map<std::string, std::string> env = {},
                         unsigned long fileLimit = 0, std::vector<std::string> args = {},
                         const std::function<void()>& beforeExec = {});
  ~ServerProcess();

  /// The port from the "listen:" line, or nothing if it did not come in time. A server that
  /// ends at once with status 0 found another one running: that is reported as a test failure,
  /// since it says nothing itself.
  std::optional<std::uint16_t> WaitListening(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  /// Sends a signal (SIGTERM by default).
  void Signal(int signal);
  /// The exit status once the process ended within the timeout; it is killed otherwise.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  pid_t Pid() const { return pid_; }
  /// User plus system CPU time the process has used so far.
  std::chrono::milliseconds CpuTime() const;
  /// Resident memory in KiB.
  long ResidentKiB() const;
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

/// Whether a server (this test's or any other) holds the machine's single-instance guard.
bool InstanceGuardTaken();

/// The text of the log file of the given sequence number, named after today's date.
std::string TodaysLogName(int sequence);

/// Writes a server.ini with these settings into `dir`.
void WriteServerIni(const std::string& dir, const std::string& port = "0", const std::string& avion = "600");

}  // namespace kel::test
