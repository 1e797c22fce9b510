/*
 * Entry point of the load tool. It parses options and may run only the distance self-check.
 * Otherwise it sets up signals, the descriptor limit and CPU pinning, then either launches a
 * server or attaches to nodes that are already running, and hands the run to RunLoad. The station
 * budget in link.maxStations comes from the tool's own descriptor limit and, for running nodes
 * with known pids, from theirs. After the run a launched server is stopped, and one that had ended
 * by itself is reported.
 */
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "Clock.h"
#include "Driver.h"
#include "Geo.h"
#include "Options.h"
#include "RunControl.h"
#include "ServerProcess.h"

namespace {

using namespace kel::load;

// The handler does nothing but request a stop.
void OnSignal(int) { RequestStop(); }

// Thousands of sockets: take every descriptor the hard limit allows.
std::uint64_t RaiseDescriptorLimit() {
  rlimit files{};
  // If the limit cannot be read, a budget of 1024 descriptors is assumed.
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 1024;
  // Raises the soft limit to the hard one and reads it back, so a refused setrlimit leaves the old
  // soft value as the result.
  if (files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::getrlimit(RLIMIT_NOFILE, &files);
  }
  // An unlimited limit is counted as one million descriptors.
  return files.rlim_cur == RLIM_INFINITY ? 1'000'000 : static_cast<std::uint64_t>(files.rlim_cur);
}

// The soft descriptor limit of another process, 0 if it cannot be read.
std::uint64_t DescriptorLimitOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    // rfind at position 0 is a prefix test; the soft limit is the first number after the
    // 14-character "Max open files" label.
    if (line.rfind("Max open files", 0) == 0) {
      unsigned long long soft = 0;
      if (std::sscanf(line.c_str() + 14, "%llu", &soft) == 1) return soft;
    }
  }
  return 0;
}

std::string DefaultServerBinary() {
  char self[PATH_MAX];
  // readlink does not null-terminate, so one byte is kept aside and the length n bounds the
  // string.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string path(self, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    if (slash != std::string::npos) {
      // Looks for the server binary in the parent of the tool's own folder, and otherwise falls
      // back to a path relative to the working folder.
      const std::string candidate = path.substr(0, slash) + "/../kelmorant";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return "build/kelmorant";
}

void InstallSignals() {
  // sa_flags stays zero, so a blocked system call returns EINTR instead of restarting. SIGPIPE is
  // ignored, so a write to a socket the server closed fails with an error instead of ending the
  // tool.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  // Timed waits end when asked, not up to 50 µs later, so sends keep to their schedule.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

std::string PidText(pid_t pid) {
  return pid > 0 ? " (pid " + std::to_string(pid) + ")" : " (pid unknown: no CPU figures)";
}

// Servers already running: one, or the nodes of a cluster, whose stations are spread evenly.
bool UseRunningNodes(const Options& options, ServerLink& link, std::string& error) {
  const std::size_t count = options.nodes.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Pids pair with nodes by index; with no pids every node gets 0, which skips both the pinning
    // and the descriptor check.
    NodeLink node{static_cast<std::uint16_t>(options.nodes[i]), options.serverPids.empty() ? 0 : options.serverPids[i]};
    if (node.pid > 0 && options.serverCpu >= 0 && !PinProcessToCpu(node.pid, options.serverCpu, error)) return false;
    if (node.pid > 0) {
      const std::uint64_t theirs = DescriptorLimitOf(node.pid);
      // Each node keeps 32 descriptors aside and the stations are spread evenly, so the budget is
      // its spare descriptors times the node count: a limit of 1056 with 4 nodes gives 4096. The
      // smallest budget wins.
      if (theirs > 32) link.maxStations = std::min(link.maxStations, (theirs - 32) * count);
    }
    if (count == 1) {
      std::printf("server: 127.0.0.1:%u%s\n", node.port, PidText(node.pid).c_str());
    } else {
      std::printf("node %zu: 127.0.0.1:%u%s\n", i + 1, node.port, PidText(node.pid).c_str());
    }
    link.nodes.push_back(node);
  }
  return true;
}

bool StartServer(const Options& options, ServerProcess& server, ServerLink& link, std::string& error) {
  ServerLaunch launch;
  launch.binary = options.serverBinary.empty() ? DefaultServerBinary() : options.serverBinary;
  launch.clientPassword = options.password;
  launch.cpu = options.serverCpu;
  launch.startWaitSeconds = options.startWait;
  launch.keepFolder = options.keepServerFolder;
  launch.verbose = options.verbose;
  if (!server.Start(launch, error)) {
    error = "cannot start " + launch.binary + ": " + error;
    return false;
  }
  // A launched server is a single node; its output pipe is passed on through the link.
  link.nodes.push_back(NodeLink{server.Port(), server.Pid()});
  link.outputFd = server.OutputFd();
  std::printf("server: started %s (pid %d) on 127.0.0.1:%u in %s\n", launch.binary.c_str(),
              static_cast<int>(server.Pid()), server.Port(), server.Folder().c_str());
  return true;
}

void PrintHeading(const Options& options, std::uint64_t descriptors) {
  if (options.brokerPid > 0) std::printf("broker: pid %d\n", options.brokerPid);
  std::printf("kel_load %s: %u controllers, %s pilots, seed %llu; tool CPU %s, server CPU %s; descriptors %llu\n",
              ModeName(options.mode), options.atcs,
              options.mode == Mode::Scale ? "stepped" : std::to_string(options.pilots).c_str(),
              static_cast<unsigned long long>(options.seed),
              options.toolCpu >= 0 ? std::to_string(options.toolCpu).c_str() : "any",
              options.serverCpu >= 0 ? std::to_string(options.serverCpu).c_str() : "any",
              static_cast<unsigned long long>(descriptors));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t started = NowNs();
  Options options;
  // A result of 1 ends the process with status 0, and any other nonzero result ends it with 2.
  if (const int parsed = ParseOptions(argc, argv, options); parsed != 0) return parsed == 1 ? 0 : 2;

  if (options.checkDistance > 0) {
    // A self-check that needs no server; any disagreement makes the exit status 1.
    const std::uint64_t bad = CheckDistanceShortcut(options.checkDistance, options.seed);
    std::printf("distance shortcut: %llu disagreements with the exact formula in %llu points near a range edge\n",
                static_cast<unsigned long long>(bad), static_cast<unsigned long long>(options.checkDistance));
    return bad == 0 ? 0 : 1;
  }
  InstallSignals();
  const std::uint64_t descriptors = RaiseDescriptorLimit();
  std::string error;
  ServerProcess server;
  ServerLink link;
  link.brokerPid = options.brokerPid;
  // Descriptors for the epoll set, standard streams and the server's pipe are kept aside.
  link.maxStations = descriptors > 64 ? descriptors - 64 : 0;
  // The tool pins itself before starting or attaching to servers; && stops at the first failing
  // step, leaving its text in error.
  const bool ready = (options.toolCpu < 0 || PinToCpu(0, options.toolCpu, error)) &&
                     (options.nodes.empty() ? StartServer(options, server, link, error)
                                            : UseRunningNodes(options, link, error));
  if (!ready) {
    std::fprintf(stderr, "kel_load: %s\n", error.c_str());
    return 2;
  }
  PrintHeading(options, descriptors);
  const int status = RunLoad(options, link);
  // Checked before Stop, so only an exit during the run is reported; running nodes are never
  // checked.
  const bool crashed = options.nodes.empty() && server.Exited();
  server.Stop();
  if (crashed) std::fprintf(stderr, "kel_load: the server had ended by itself before the end of the run\n");
  std::printf("total run time: %.2f s\n", static_cast<double>(NowNs() - started) / 1e9);
  return status;
}
