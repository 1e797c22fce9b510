#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <thread>

#include "integration/NatsBroker.h"
#include "integration/ServerProcess.h"
#include "support/LineClient.h"
#include "support/TempDir.h"

namespace kel::test {

using namespace std::chrono_literals;

inline const std::string kWelcomeTail = ":KEL-MORANT connexion accept\xE9" "e";

inline std::string Refusal(const std::string& callsign) { return "$ERserver:" + callsign + ":callsign d\xE9j\xE0 pr\xE9sent"; }

// Subscriptions and claims travel through the broker before they take effect on other nodes.
inline void Settle() { std::this_thread::sleep_for(1s); }

// Several nodes of the real binary around a real broker, each in a folder of its own.
class Cluster : public ::testing::Test {
 protected:
  struct Node {
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<ServerProcess> process;
    std::uint16_t port = 0;
  };

  void SetUp() override {
    broker = std::make_unique<NatsBroker>(brokerDir.path(), FreeLoopbackPort());
    ASSERT_TRUE(broker->Start()) << broker->Log();
  }

  void TearDown() override {
    for (auto& [name, node] : nodes) {
      if (!node.process) continue;
      node.process->Signal(SIGTERM);
      EXPECT_EQ(node.process->WaitExit(), 0) << name << ": " << node.process->Stderr();
    }
  }

  // Starts a node; its port, or 0 (with a test failure) when it did not come up.
  std::uint16_t StartNode(const std::string& name, const std::string& more = "") {
    Node& node = nodes[name];
    node.dir = std::make_unique<TempDir>();
    WriteServerIni(node.dir->path());
    std::ofstream(node.dir->path() + "/server.ini", std::ios::app | std::ios::binary)
        << "[cluster]\r\nnats=" << broker->Url() << "\r\nnode=" << name << "\r\nlease=3\r\n" << more;
    return RestartNode(name);
  }

  // Starts a node again in its folder, after it stopped or was killed.
  std::uint16_t RestartNode(const std::string& name) {
    Node& node = nodes[name];
    node.process = std::make_unique<ServerProcess>(node.dir->path());
    const auto port = node.process->WaitListening(20s);
    EXPECT_TRUE(port) << name << ": " << node.process->Stderr();
    node.port = port.value_or(0);
    return node.port;
  }

  static std::unique_ptr<LineClient> Pilot(std::uint16_t port, const std::string& callsign) {
    auto client = std::make_unique<LineClient>(port);
    client->SendLine("#AP" + callsign + ":SERVER:KEL-MORANT:pil,ot;\"pw\":1:2:3");
    EXPECT_EQ(client->ReadLine(), "#TMserver:" + callsign + kWelcomeTail);
    return client;
  }

  static std::unique_ptr<LineClient> Atc(std::uint16_t port, const std::string& callsign) {
    auto client = std::make_unique<LineClient>(port);
    client->SendLine("#AA" + callsign + ":KEL-MORANT:x:y:pil,ot;\"pw\"");
    EXPECT_EQ(client->ReadLine(), "#TMserver:" + callsign + kWelcomeTail);
    EXPECT_EQ(client->ReadLine(), "#TMserver:" + callsign + kWelcomeTail);
    return client;
  }

  static std::unique_ptr<LineClient> Operator(std::uint16_t port, const std::string& login) {
    auto client = std::make_unique<LineClient>(port);
    client->SendLine(login);
    EXPECT_TRUE(client->ReadLine().has_value());
    return client;
  }
  static std::unique_ptr<LineClient> Meteo(std::uint16_t port) {
    return Operator(port, "#CMETEO:SERVER:KEL-MORANT:meteopw");
  }
  // The administrator, once its first lists are read.
  static std::unique_ptr<LineClient> Admin(std::uint16_t port) {
    auto admin = Operator(port, "#CADMIN:SERVER:KEL-MORANT:adminpw");
    ReadUntil(*admin, "$ADMIN:KEL-MORANT:NEWMLIST:");
    return admin;
  }

  // Reads lines until one begins with `head`; returns it, or nothing when none came in time.
  static std::optional<std::string> ReadUntil(LineClient& client, const std::string& head,
                                              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      const auto line = client.ReadLine(std::chrono::milliseconds(200));
      if (line && line->starts_with(head)) return line;
    }
    return std::nullopt;
  }

  std::string FileOf(const std::string& name, const std::string& file) const {
    std::ifstream in(nodes.at(name).dir->path() + "/" + file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // A login of a callsign held elsewhere: refused as a duplicate and closed.
  static void ExpectRefused(std::uint16_t port, const std::string& login, const std::string& callsign) {
    LineClient client(port);
    client.SendLine(login);
    EXPECT_EQ(client.ReadLine(), Refusal(callsign));
    EXPECT_TRUE(client.WaitClosed());
  }

  // The port of a node's HTTP side, from the line it prints at start-up.
  std::uint16_t HttpPort(const std::string& name) {
    const std::string out = nodes[name].process->Stdout();
    const std::size_t at = out.find("http:");
    EXPECT_NE(at, std::string::npos) << out;
    return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::atoi(out.c_str() + at + 5));
  }

  TempDir brokerDir;
  std::unique_ptr<NatsBroker> broker;
  std::map<std::string, Node> nodes;
};

}  // namespace kel::test
