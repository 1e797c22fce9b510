/*
 * Table-driven tests of ParseOptions for the flags that choose the server nodes and their process
 * ids, plus one test for --broker-pid. Each case gives the words after the program name and the
 * expected return value and, when that value is 0, the expected nodes, serverPids and graceMs. In
 * the table, status 2 goes with conflicting, repeated, out-of-range, empty or mismatched items.
 * graceMs comes out as 100 with at most one node and 500 with several, unless --grace-ms sets it.
 */
#include "Options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace kel::load {
namespace {

// nodes, pids and graceMs are only compared when status is 0.
struct ServersCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::vector<int> nodes;
  std::vector<int> pids;
  double graceMs;
};

const ServersCase kServersCases[] = {
    {"no flag starts a server", {}, 0, {}, {}, 100},
    {"one port is one node", {"--port", "6809", "--server-pid", "42"}, 0, {6809}, {42}, 100},
    {"one port of --nodes is the same", {"--nodes", "6809", "--server-pids", "42"}, 0, {6809}, {42}, 100},
    {"nodes keep their order", {"--nodes", "6810,6809", "--server-pids", "7,5"}, 0, {6810, 6809}, {7, 5}, 500},
    {"pids are optional", {"--nodes", "1,2,3"}, 0, {1, 2, 3}, {}, 500},
    {"a grace given is kept", {"--nodes", "1,2", "--grace-ms", "50"}, 0, {1, 2}, {}, 50},
    {"--port with --nodes", {"--port", "1", "--nodes", "2,3"}, 2, {}, {}, 0},
    {"a port twice", {"--nodes", "1,1"}, 2, {}, {}, 0},
    {"a port out of range", {"--nodes", "1,65536"}, 2, {}, {}, 0},
    {"an empty item", {"--nodes", "1,,2"}, 2, {}, {}, 0},
    {"pids without ports", {"--server-pids", "5,6"}, 2, {}, {}, 0},
    {"fewer pids than nodes", {"--nodes", "1,2", "--server-pids", "5"}, 2, {}, {}, 0},
    {"more pids than nodes", {"--nodes", "1", "--server-pids", "5,6"}, 2, {}, {}, 0},
};

void PrintTo(const ServersCase& c, std::ostream* os) { *os << c.name; }

class ServersFlags : public ::testing::TestWithParam<ServersCase> {};

TEST_P(ServersFlags, ChooseTheServersAndTheirProcesses) {
  const ServersCase& c = GetParam();
  std::vector<std::string> words = {"kel_load"};
  words.insert(words.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  // The pointers point into words, which outlives the call; argc is the vector's size and no null
  // entry is appended.
  for (std::string& w : words) argv.push_back(w.data());
  Options o;
  ASSERT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data(), o), c.status);
  // For a failing case only the return value is checked.
  if (c.status != 0) return;
  EXPECT_EQ(o.nodes, c.nodes);
  EXPECT_EQ(o.serverPids, c.pids);
  EXPECT_EQ(o.graceMs, c.graceMs);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServersFlags, ::testing::ValuesIn(kServersCases),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so any
                           // other character becomes '_', e.g. "--port with --nodes" becomes
                           // "__port_with___nodes".
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(ServersFlags, BrokerPidIsKeptWhateverTheServers) {
  std::string words[] = {"kel_load", "--broker-pid", "77"};
  // No server flags are given, so the broker pid is parsed alongside the default servers.
  char* argv[] = {words[0].data(), words[1].data(), words[2].data()};
  Options o;
  ASSERT_EQ(ParseOptions(3, argv, o), 0);
  EXPECT_EQ(o.brokerPid, 77);
}

}  // namespace
}  // namespace kel::load
