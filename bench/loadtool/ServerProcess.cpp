/*
 * Starts the server under test as a child process and reads CPU time and memory of processes from
 * /proc. Start calls TryOnce repeatedly: each attempt makes a fresh temporary folder with a
 * server.ini, forks and execs the server with stdout on a pipe and stderr in a file, and reads
 * stdout until a "listen:<port>" line. An attempt that sees the server end at once with status 0
 * counts as another instance holding the machine and is retried after 2 s. Stop, also called from
 * the destructor, terminates the child, closes the pipe and removes the folder unless it is to be
 * kept.
 */
#include "ServerProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Clock.h"

namespace kel::load {
namespace {

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

// nftw callback; a nonzero return would stop the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void RemoveTree(const std::string& folder) {
  // FTW_DEPTH visits a folder's entries before the folder, so each folder is empty when removed;
  // FTW_PHYS removes symbolic links instead of following them. At most 16 descriptors are held
  // open during the walk.
  if (!folder.empty()) ::nftw(folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

long ReadRssKiB(pid_t pid) {
  std::string status;
  if (!ReadFile("/proc/" + std::to_string(pid) + "/status", status)) return -1;
  const auto at = status.find("VmRSS:");
  // Skips the 6 characters of "VmRSS:"; strtol skips the spaces before the number, which /proc
  // gives in kB.
  return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

CpuSample ReadCpu(pid_t pid) {
  CpuSample sample;
  std::string stat;
  if (!ReadFile("/proc/" + std::to_string(pid) + "/stat", stat)) return sample;
  // The command name may hold spaces and parentheses: fields are counted from the last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return sample;
  // The text after the last ')' starts with field 3 (the state), hence index starts at 3.
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {
    // Fields 14 and 15 are utime and stime in clock ticks.
    if (index == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (index == 15) {
      stime = std::strtoull(field.c_str(), nullptr, 10);
      break;
    }
  }
  const long ticks = ::sysconf(_SC_CLK_TCK);
  // Falls back to 100 ticks per second if sysconf cannot tell.
  sample.statSeconds = static_cast<double>(utime + stime) / static_cast<double>(ticks > 0 ? ticks : 100);
  sample.ok = true;

  const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = ::opendir(taskDir.c_str())) {
    std::int64_t total = 0;
    bool any = false;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::string schedstat;
      if (!ReadFile(taskDir + "/" + entry->d_name + "/schedstat", schedstat)) continue;
      // The first schedstat number is the thread's time on the CPU in ns; the total is over the
      // threads present now.
      total += std::strtoll(schedstat.c_str(), nullptr, 10);
      any = true;
    }
    ::closedir(dir);
    // runNs stays -1 when no thread's schedstat could be read.
    if (any) sample.runNs = total;
  }
  return sample;
}

bool PinToCpu(pid_t pid, int cpu, std::string& error) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (::sched_setaffinity(pid, sizeof set, &set) != 0) {
    error = "cannot pin to CPU " + std::to_string(cpu) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool PinProcessToCpu(pid_t pid, int cpu, std::string& error) {
  const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(taskDir.c_str());
  if (dir == nullptr) {
    error = "cannot list the threads of process " + std::to_string(pid) + ": " + std::strerror(errno);
    return false;
  }
  bool ok = true;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    // Every thread is tried even after a failure; ok ends false if any failed and error holds the
    // last failure.
    ok = PinToCpu(static_cast<pid_t>(std::atoi(entry->d_name)), cpu, error) && ok;
  }
  ::closedir(dir);
  return ok;
}

bool ServerProcess::Start(const ServerLaunch& launch, std::string& error) {
  keepFolder_ = launch.keepFolder;
  // Each attempt runs in full, so the wait can overrun startWaitSeconds by up to one attempt.
  const std::int64_t giveUp = NowNs() + SecondsToNs(launch.startWaitSeconds);
  bool told = false;
  while (true) {
    switch (TryOnce(launch, error)) {
      case Attempt::Listening: return true;
      case Attempt::Failed: return false;
      case Attempt::OtherInstance: break;
    }
    if (NowNs() >= giveUp) {
      char waited[32];
      std::snprintf(waited, sizeof waited, "%.0f", launch.startWaitSeconds);
      error = std::string("another server kept the machine for ") + waited +
              " s (a second server ends at once); try again later";
      return false;
    }
    // The wait is announced once, not on every retry.
    if (!told) {
      std::fprintf(stderr, "kel_load: another server is running; waiting for it to end (up to %.0f s)\n",
                   launch.startWaitSeconds);
      told = true;
    }
    ::usleep(2'000'000);
  }
}

ServerProcess::Attempt ServerProcess::TryOnce(const ServerLaunch& launch, std::string& error) {
  // A new folder per attempt; a failed or refused attempt removes its own.
  char pattern[] = "/tmp/kel_load.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
    return Attempt::Failed;
  }
  folder_ = pattern;
  {
    std::ofstream ini(folder_ + "/server.ini", std::ios::binary);
    // The server learns its port from here; the real port is read back from its listen line.
    ini << "[password]\r\nclient=" << launch.clientPassword << "\r\nadmin=kel_load_admin\r\nmeteo=kel_load_meteo\r\n"
        << "[connect]\r\nport=0\r\n[inactiv]\r\navion=3600\r\n";
    if (!ini) {
      error = "cannot write " + folder_ + "/server.ini";
      return Attempt::Failed;
    }
  }
  int out[2];
  // O_CLOEXEC keeps both ends from leaking into the exec'd server; dup2 onto stdout makes a copy
  // without that flag, so the write end survives the exec.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return Attempt::Failed;
  }
  const std::string errPath = folder_ + "/server.stderr";
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    ::close(out[0]);
    ::close(out[1]);
    return Attempt::Failed;
  }
  if (child == 0) {
    // The server must not outlive a tool that dies without cleaning up.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the tool died before prctl took effect, the death signal would never come, so the child
    // gives up at once.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out[1], STDOUT_FILENO);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Anything the server writes on stderr goes to this file, which ErrorOutput reads back.
    if (err >= 0) ::dup2(err, STDERR_FILENO);
    if (::chdir(folder_.c_str()) != 0) ::_exit(127);
    // Headless: no window may open whatever the caller's session offers.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    if (launch.cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(launch.cpu, &set);
      ::sched_setaffinity(0, sizeof set, &set);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::execl(launch.binary.c_str(), launch.binary.c_str(), static_cast<char*>(nullptr));
    // This goes to the stderr file, so ErrorOutput reports it with the 127 status.
    std::fprintf(stderr, "exec %s: %s\n", launch.binary.c_str(), std::strerror(errno));
    ::_exit(127);
  }
  ::close(out[1]);
  pid_ = child;
  outFd_ = out[0];

  // The port comes as "listen:<port>" on a line of its own.
  std::string seen;
  const std::int64_t deadline = NowNs() + 15 * kNsPerSecond;
  while (true) {
    const auto nl = seen.find('\n');
    if (nl != std::string::npos) {
      std::string line = seen.substr(0, nl);
      seen.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Only a line starting with "listen:" counts; a port that parses as 0 keeps the search
      // going.
      if (line.rfind("listen:", 0) == 0) {
        port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + 7));
        if (port_ != 0) break;
      }
      if (launch.verbose) std::fprintf(stderr, "server: %s\n", line.c_str());
      continue;
    }
    const std::int64_t left = deadline - NowNs();
    if (left <= 0) {
      error = "the server printed no listen line within 15 s";
      Stop();
      return Attempt::Failed;
    }
    pollfd p{outFd_, POLLIN, 0};
    // Rounded up by 1 ms so a wait under 1 ms does not become a zero timeout that spins.
    const int ready = ::poll(&p, 1, static_cast<int>(left / kNsPerMs) + 1);
    if (ready < 0 && errno != EINTR) {
      error = std::string("poll: ") + std::strerror(errno);
      Stop();
      return Attempt::Failed;
    }
    // Timeout or interrupted poll: loop back to check the deadline.
    if (ready <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(outFd_, buffer, sizeof buffer);
    if (n > 0) {
      seen.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Its output ended before any port: it has ended or is about to.
    int status = 0;
    Reap(status);
    const std::string stderrText = ErrorOutput();
    ::close(outFd_);
    outFd_ = -1;
    pid_ = -1;
    if (!keepFolder_) RemoveTree(folder_);
    folder_.clear();
    // A clean exit before listening is how a second server refuses to run, so Start retries.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Attempt::OtherInstance;
    error = "the server ended before listening (" +
            (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                               : "signal " + std::to_string(WTERMSIG(status))) +
            ")" + (stderrText.empty() ? "" : ": " + stderrText);
    return Attempt::Failed;
  }
  ::fcntl(outFd_, F_SETFL, ::fcntl(outFd_, F_GETFL) | O_NONBLOCK);
  return Attempt::Listening;
}

void ServerProcess::Reap(int& status) {
  status = 0;
  // Bounded: a child whose output has closed ends promptly; never wait for ever.
  for (int i = 0; i < 1000; ++i) {
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) return;
    ::usleep(10'000);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
}

bool ServerProcess::Exited() {
  if (pid_ <= 0) return true;
  int status = 0;
  // A true result also reaps the child.
  return ::waitpid(pid_, &status, WNOHANG) == pid_;
}

std::string ServerProcess::ErrorOutput() const {
  std::string text;
  ReadFile(folder_ + "/server.stderr", text);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void ServerProcess::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      // ECHILD means the child was already reaped elsewhere, so it counts as ended.
      ended = r == pid_ || (r < 0 && errno == ECHILD);
      if (!ended) ::usleep(10'000);
    }
    if (!ended) {
      std::fprintf(stderr, "kel_load: the server did not end within 10 s of SIGTERM; killing it\n");
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    // Fields are reset, so a second Stop, as from the destructor, does nothing.
    pid_ = -1;
  }
  if (outFd_ >= 0) {
    ::close(outFd_);
    outFd_ = -1;
  }
  if (!folder_.empty()) {
    if (keepFolder_) {
      std::fprintf(stderr, "kel_load: server folder kept: %s\n", folder_.c_str());
    } else {
      RemoveTree(folder_);
    }
    folder_.clear();
  }
}

}  // namespace kel::load
