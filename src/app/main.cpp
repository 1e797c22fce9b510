#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstring>
#include <iostream>

#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/SingleInstance.h"
#include "cluster/ClusterSettings.h"
#include "core/IniFile.h"
#include "core/TextFile.h"

namespace {

// One server per machine; in a cluster, one per node name, so that several nodes can share a
// machine.
std::string GuardName(const kel::CommandLine& options) {
  std::string name = "MonMutexkelmorant2";
  try {
    char cwd[PATH_MAX];
    const std::string path = !options.configPath.empty()             ? options.configPath
                             : ::getcwd(cwd, sizeof cwd) != nullptr ? kel::JoinPath(cwd, "server.ini")
                                                                    : std::string();
    const kel::ClusterSettings cluster = kel::ReadClusterSettings(kel::IniFile::Load(path));
    if (cluster.enabled) name += "." + cluster.node;
  } catch (const std::exception&) {
    // A bad [cluster] section stops the start-up later, with its message.
  }
  return name;
}

int Serve(const kel::CommandLine& options) {
  const kel::SingleInstance guard(GuardName(options));
  if (!guard.Acquired()) return 0;
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit must fail the write, not kill the server.
  std::signal(SIGXFSZ, SIG_IGN);
  // Thousands of clients need thousands of descriptors; take what the system allows.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  std::setlocale(LC_TIME, "");
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) {
    std::cerr << "kelmorant: cannot read the working directory\n";
    return 1;
  }
  // A settings file named on the command line that is missing is a mistake, not "no settings".
  if (!options.configPath.empty() && ::access(options.configPath.c_str(), R_OK) != 0) {
    std::cerr << "kelmorant: cannot read " << options.configPath << ": " << std::strerror(errno) << '\n';
    return 1;
  }
  const kel::SystemClock clock;
  kel::Application application(cwd, clock, kel::DateTimeFormat::FromLocale());
  if (!options.configPath.empty()) application.SetConfigPath(options.configPath);
  return application.Run(!options.headless);
}

}  // namespace

int main(int argc, char** argv) {
  const kel::CommandLine options = kel::ParseCommandLine({argv + 1, argv + argc});
  switch (options.action) {
    case kel::CommandLine::Action::ShowHelp:
      std::cout << kel::UsageText();
      return 0;
    case kel::CommandLine::Action::ShowVersion:
      std::cout << kel::VersionText() << '\n';
      return 0;
    case kel::CommandLine::Action::UsageError:
      std::cerr << "kelmorant: " << options.error << "\nTry 'kelmorant --help'.\n";
      return 2;
    case kel::CommandLine::Action::Serve:
      break;
  }
  try {
    return Serve(options);
  } catch (const std::exception& failure) {
    std::cerr << "kelmorant: " << failure.what() << '\n';
    return 1;
  }
}
