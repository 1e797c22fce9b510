/*
 * Table-driven tests check ParseCommandLine against argument vectors and UsageText against the
 * options it must list. Each Case gives the arguments and the expected action, headless flag and
 * config path, or, for a usage error, only a piece of the error text. The table pins these rules:
 * a later --config replaces an earlier one, and the last of --help and --version decides the
 * action. An unknown option still makes a usage error after --help, --headless survives --version,
 * and options are matched case by case, so --Headless is refused.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using Action = CommandLine::Action;

// headless and configPath are compared only when action is not UsageError.
struct Case {
  std::vector<std::string> args;
  Action action;
  bool headless;
  std::string configPath;
  std::string errorPart;  // for a usage error: a piece of the reason
};

TEST(ParseCommandLine, ReadsEachFormAndRefusesWhatItDoesNotKnow) {
  const Case cases[] = {
      {{}, Action::Serve, false, "", ""},
      {{"--headless"}, Action::Serve, true, "", ""},
      {{"--config", "/etc/k/server.ini"}, Action::Serve, false, "/etc/k/server.ini", ""},
      {{"-c", "a.ini", "--headless"}, Action::Serve, true, "a.ini", ""},
      {{"--config=b.ini"}, Action::Serve, false, "b.ini", ""},
      {{"--config", "x.ini", "--config", "y.ini"}, Action::Serve, false, "y.ini", ""},
      {{"--help"}, Action::ShowHelp, false, "", ""},
      {{"-h"}, Action::ShowHelp, false, "", ""},
      {{"--version"}, Action::ShowVersion, false, "", ""},
      {{"-V"}, Action::ShowVersion, false, "", ""},
      {{"--version", "--help"}, Action::ShowHelp, false, "", ""},
      {{"--headless", "--version"}, Action::ShowVersion, true, "", ""},
      {{"--bogus"}, Action::UsageError, false, "", "unknown option '--bogus'"},
      {{"--help", "-x"}, Action::UsageError, false, "", "unknown option '-x'"},
      {{"server.ini"}, Action::UsageError, false, "", "unexpected argument 'server.ini'"},
      {{"--config"}, Action::UsageError, false, "", "'--config' needs a file"},
      {{"-c", ""}, Action::UsageError, false, "", "'-c' needs a file"},
      {{"--config="}, Action::UsageError, false, "", "'--config' needs a file"},
      {{"--Headless"}, Action::UsageError, false, "", "unknown option '--Headless'"},
      {{""}, Action::UsageError, false, "", "unexpected argument ''"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Each argument is bracketed so an empty one still shows as "[]" in the failure trace.
    for (const std::string& arg : c.args) shown += "[" + arg + "]";
    SCOPED_TRACE(shown);
    const CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.action, c.action);
    // A usage error is checked only by a fragment of its message; headless and configPath are not
    // compared.
    if (c.action == Action::UsageError) {
      EXPECT_NE(line.error.find(c.errorPart), std::string::npos) << line.error;
      continue;
    }
    EXPECT_EQ(line.headless, c.headless);
    EXPECT_EQ(line.configPath, c.configPath);
    // A successful parse must leave error empty.
    EXPECT_EQ(line.error, "");
  }
}

TEST(UsageText, ListsEveryOption) {
  const std::string usage = UsageText();
  // The trailing comma on the short forms keeps "-h" from matching inside "--headless".
  for (const char* option : {"--config FILE", "-c,", "--headless", "--help", "-h,", "--version", "-V,"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace kel
