#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kel::load {

/// CPU time a process has used so far.
struct CpuSample {
  bool ok = false;
  double statSeconds = 0;   // utime + stime from /proc/<pid>/stat (clock-tick resolution)
  std::int64_t runNs = -1;  // sum over its threads of /proc/<pid>/task/*/schedstat (ns), -1 if unreadable
};
CpuSample ReadCpu(pid_t pid);
/// The process's resident memory in KiB (VmRSS), or -1 when unreadable.
long ReadRssKiB(pid_t pid);

/// Pins one thread or process (0: the caller) to a single CPU; false with `error` on failure.
bool PinToCpu(pid_t pid, int cpu, std::string& error);
/// Pins every thread of another process.
bool PinProcessToCpu(pid_t pid, int cpu, std::string& error);

struct ServerLaunch {
  std::string binary;
  std::string clientPassword;
  int cpu = -1;  // -1: not pinned
  double startWaitSeconds = 120;
  bool keepFolder = false;
  bool verbose = false;
};

/// A server started by the tool in a fresh temporary folder, stopped (SIGTERM) when done.
class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() { Stop(); }

  /// Starts it and reads its port. While another server holds the machine (a start that ends at
  /// once with status 0), retries until `startWaitSeconds` have passed.
  bool Start(const ServerLaunch& launch, std::string& error);
  /// SIGTERM, then SIGKILL if it has not ended within a few seconds; removes the folder.
  void Stop();
  /// Whether it has ended on its own (checked without waiting).
  bool Exited();

  pid_t Pid() const { return pid_; }
  std::uint16_t Port() const { return port_; }
  /// Its stdout, non-blocking; read it so that the server never blocks on a full pipe.
  int OutputFd() const { return outFd_; }
  const std::string& Folder() const { return folder_; }
  std::string ErrorOutput() const;

 private:
  enum class Attempt { Listening, OtherInstance, Failed };
  Attempt TryOnce(const ServerLaunch& launch, std::string& error);
  void Reap(int& status);

  pid_t pid_ = -1;
  int outFd_ = -1;
  std::uint16_t port_ = 0;
  std::string folder_;
  bool keepFolder_ = false;
};

}  // namespace kel::load
