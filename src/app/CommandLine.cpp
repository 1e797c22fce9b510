/*
 * Turns the process arguments into a CommandLine. Arguments are read left to right, and the first
 * unknown or incomplete one returns a usage error at once. Help wins over version, which wins over
 * serving. It also supplies the help and version texts.
 */
#include "app/CommandLine.h"

namespace kel {
namespace {

// A refusal stops the reading: the first bad argument is the one worth naming.
CommandLine Refuse(std::string why) {
  CommandLine refused;
  refused.action = CommandLine::Action::UsageError;
  refused.error = std::move(why);
  return refused;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  bool help = false;
  bool version = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      help = true;
    } else if (arg == "-V" || arg == "--version") {
      version = true;
    } else if (arg == "--headless") {
      line.headless = true;
    } else if (arg == "--config" || arg == "-c") {
      // The next argument is taken as the file name only when it exists and is not empty.
      if (i + 1 == args.size() || args[i + 1].empty()) return Refuse("option '" + arg + "' needs a file name");
      line.configPath = args[++i];
    } else if (arg.starts_with("--config=")) {
      // 9 is the length of "--config=", so "--config=a.ini" gives "a.ini".
      line.configPath = arg.substr(9);
      if (line.configPath.empty()) return Refuse("option '--config' needs a file name");
    } else {
      return Refuse((arg.starts_with("-") ? "unknown option '" : "unexpected argument '") + arg + "'");
    }
  }
  // Help and version take effect only after the whole list is read, so a bad argument anywhere is
  // refused even when --help is present.
  if (help) line.action = CommandLine::Action::ShowHelp;
  else if (version) line.action = CommandLine::Action::ShowVersion;
  return line;
}

std::string UsageText() {
  return "Usage: kelmorant [OPTION]...\n"
         "Runs the Kel-morant air-traffic-control simulation server in the current folder, which\n"
         "holds server.ini, liste_fp.txt and the log files. Only one server runs per machine.\n"
         "\n"
         "  -c, --config FILE  read the settings from FILE instead of ./server.ini\n"
         "      --headless     never open a window, even when a display is available\n"
         "  -h, --help         print this help and exit\n"
         "  -V, --version      print the version and exit\n"
         "\n"
         "Exit status: 0 after a clean shutdown (SIGINT or SIGTERM) or when another server\n"
         "already runs, 1 when start-up failed or the log could not be written, 2 for bad arguments.\n";
}

std::string VersionText() { return std::string("kelmorant ") + KEL_VERSION; }

}  // namespace kel
