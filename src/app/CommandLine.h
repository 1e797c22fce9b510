#pragma once

#include <string>
#include <vector>

namespace kel {

/// What the process was asked to do by its arguments.
struct CommandLine {
  enum class Action { Serve, ShowHelp, ShowVersion, UsageError };
  Action action = Action::Serve;
  /// No window even when a display is available.
  bool headless = false;
  /// The settings file; empty means server.ini in the working folder.
  std::string configPath;
  /// Why the arguments were refused (UsageError only).
  std::string error;
};

/// Reads the arguments that follow the program name; no argument means serve as always.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

/// The text printed by --help.
std::string UsageText();

/// The text printed by --version: the program name and the project version.
std::string VersionText();

}  // namespace kel
