/*
 * Integration tests that run the server as its own process, with an `[http]` section appended to
 * its ini, and reach its web endpoints over plain sockets. Start reads the HTTP port the server
 * prints after "http:", while station clients log in on the line-protocol port so the status
 * document and the metrics have stations to report. Exchange sends one raw request on a fresh
 * connection, reads until the server closes, and Parse splits the reply at the first blank line.
 * The tests cover the status JSON, routing and method refusals, size and rate limits, the
 * connection cap, Prometheus output and settings that must stop startup.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "integration/ServerProcess.h"
#include "support/LineClient.h"
#include "support/TempDir.h"

namespace kel::test {
namespace {

namespace json = boost::json;

// Commas, semicolons and quotes in the password; the status test checks that no part of it leaks
// into the JSON.
const std::string kPassword = "pil,ot;\"pw\"";

// A reply that could not be parsed keeps status 0 and empty head and body.
struct Response {
  int status = 0;
  std::string head;
  std::string body;
};

// The status is the three characters at offset 9, just past "HTTP/1.1 ": "HTTP/1.1 404 Not
// Found\r\n\r\n" gives 404. Pipelined replies are not split, so the body holds everything after
// the first blank line.
Response Parse(const std::string& raw) {
  Response response;
  const std::size_t end = raw.find("\r\n\r\n");
  // Twelve bytes guarantee that substr(9, 3) has three digits to read. Without a blank line the
  // reply counts as unparsed.
  if (raw.size() < 12 || end == std::string::npos) return response;
  response.status = std::atoi(raw.substr(9, 3).c_str());
  response.head = raw.substr(0, end);
  response.body = raw.substr(end + 4);
  return response;
}

// Reads until the server closes, so the request must lead it to close: Connection: close or a
// refusal.
Response Exchange(std::uint16_t port, const std::string& request) {
  LineClient client(port);
  client.SendRaw(request);
  return Parse(client.ReadUntilClosed());
}

// The method can be overridden so the same request line can test POST, DELETE and HEAD.
Response Get(std::uint16_t port, const std::string& target, const std::string& method = "GET") {
  return Exchange(port, method + " " + target + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n");
}

class HttpServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free HTTP port. The section is appended after WriteServerIni has
  // written the base file.
  void Start(const std::string& httpSection = "[http]\r\nport=0\r\n") {
    WriteServerIni(dir.path());
    std::ofstream(dir.path() + "/server.ini", std::ios::app) << httpSection;
    server.emplace(dir.path());
    const auto listening = server->WaitListening();
    ASSERT_TRUE(listening) << server->Stderr();
    port = *listening;
    const std::string out = server->Stdout();
    const std::size_t at = out.find("http:");
    ASSERT_NE(at, std::string::npos) << out;
    // atoi stops at the first non-digit, so "http:41234 ..." in the output gives 41234.
    httpPort = static_cast<std::uint16_t>(std::atoi(out.c_str() + at + 5));
  }

  // Runs only when Start got as far as creating the server. SIGTERM must end it with exit code 0.
  void TearDown() override {
    if (!server) return;
    server->Signal(SIGTERM);
    EXPECT_EQ(server->WaitExit(), 0);
  }

  // Logs a station in and waits for its welcome, so the server has recorded it.
  void Login(LineClient& client, const std::string& line) {
    client.SendLine(line);
    ASSERT_TRUE(client.ReadLine()) << line;
  }

  // The status document is rebuilt at most once a second: a reader waits that long for a change.
  json::value Status() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const Response response = Get(httpPort, "/api/v1/status.json");
    EXPECT_EQ(response.status, 200) << response.head;
    // A body that is not JSON makes json::parse throw, which fails the test.
    return json::parse(response.body);
  }

  TempDir dir;
  std::optional<ServerProcess> server;
  std::uint16_t port = 0;
  std::uint16_t httpPort = 0;
};

// A set, so the server's order of stations does not matter. at() throws if a station has no
// callsign.
std::set<std::string> Callsigns(const json::value& list) {
  std::set<std::string> out;
  for (const json::value& station : list.as_array()) out.insert(std::string(station.at("callsign").as_string()));
  return out;
}

TEST_F(HttpServerTest, StatusListsExactlyTheLoggedInStationsAndNeverAnAddressOrPassword) {
  Start();
  LineClient pilot(port), quiet(port), gone(port), atc(port);
  Login(pilot, "#APAFR1:KEL-MORANT:KEL-MORANT:" + kPassword + ":Jean Dupont:100:B738");
  Login(quiet, "#APDLH2:KEL-MORANT:KEL-MORANT:" + kPassword + ":Hans:200:A320");
  Login(gone, "#APGONE:KEL-MORANT:KEL-MORANT:" + kPassword + ":x:y:z");
  Login(atc, "#AALFPG_TWR:KEL-MORANT:Tower:x:" + kPassword);
  // Closed before the status is read, so GONE must not be listed.
  gone.Close();
  // The last field holds the byte 0xE9, which the report array below expects as the JSON string
  // "café".
  pilot.SendLine("@N:AFR1:1200:1:48.85:2.35:35000:450:0:0:caf\xE9");
  // The fourth field (50) is expected as the controller's range and the seventh (2.5) as its
  // longitude.
  atc.SendLine("%LFPG_TWR:f1:f2:50:f4:49.0:2.5:7");

  const json::value status = Status();
  EXPECT_EQ(Callsigns(status.at("pilots")), (std::set<std::string>{"AFR1", "DLH2"}));
  EXPECT_EQ(Callsigns(status.at("controllers")), (std::set<std::string>{"LFPG_TWR"}));
  EXPECT_EQ(status.at("server").at("stations").at("pilots").as_int64(), 2);
  EXPECT_EQ(status.at("server").at("stations").at("controllers").as_int64(), 1);
  for (const json::value& p : status.at("pilots").as_array()) {
    // Only AFR1 sent a position report, so only its fields are checked.
    if (p.at("callsign") != "AFR1") continue;
    EXPECT_EQ(json::serialize(p.at("report")),
              R"(["@N","AFR1","1200","1","48.85","2.35","35000","450","0","0","café"])");
    EXPECT_DOUBLE_EQ(p.at("latitude").to_number<double>(), 48.85);
    // loginInfo holds the last three fields of the pilot's login line.
    EXPECT_EQ(json::serialize(p.at("loginInfo")), R"(["Jean Dupont","100","B738"])");
    EXPECT_FALSE(p.at("lastReport").is_null());
  }
  const json::value& tower = status.at("controllers").at(0);
  EXPECT_EQ(tower.at("range").as_int64(), 50);
  EXPECT_DOUBLE_EQ(tower.at("longitude").to_number<double>(), 2.5);

  // The whole document is searched, so a leak under any key fails: the loopback address, part of
  // the password, or the word "handle".
  const std::string text = json::serialize(status);
  EXPECT_EQ(text.find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(text.find("pil,ot"), std::string::npos);
  EXPECT_EQ(text.find("handle"), std::string::npos);
}

// An empty inHead passes for any head, because find("") returns 0.
TEST_F(HttpServerTest, AnswersOnlyGetOnKnownPaths) {
  Start();
  struct Case {
    std::string method, target;
    int status;
    std::string inHead;
  };
  const Case cases[] = {
      {"GET", "/", 200, "text/html"},
      {"GET", "/map.js", 200, "text/javascript"},
      {"GET", "/api/v1/status.json?x=1", 200, "application/json"},
      {"GET", "/metrics", 200, "text/plain; version=0.0.4"},
      {"GET", "/nothing/here", 404, ""},
      {"GET", "/../etc/passwd", 404, ""},
      {"GET", "/api/v1/live", 426, ""},
      {"POST", "/api/v1/status.json", 405, "Allow: GET"},
      {"DELETE", "/", 405, "Allow: GET"},
      {"HEAD", "/metrics", 405, "Allow: GET"},
  };
  for (const Case& c : cases) {
    const Response response = Get(httpPort, c.target, c.method);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
    EXPECT_NE(response.head.find(c.inHead), std::string::npos) << c.method << " " << c.target << "\n" << response.head;
  }
}

TEST_F(HttpServerTest, OversizedRequestsAndFloodsAreRefusedAndClosed) {
  Start();
  const Response bigHeader =
      Exchange(httpPort, "GET / HTTP/1.1\r\nHost: t\r\nX-Pad: " + std::string(20000, 'a') + "\r\n\r\n");
  EXPECT_EQ(bigHeader.status, 431);
  // A POST would get 405, so expecting 413 shows that the size limit answers first.
  const Response bigBody = Exchange(httpPort, "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 5000\r\n\r\n" +
                                                  std::string(5000, 'b'));
  EXPECT_EQ(bigBody.status, 413);
  // Sixty requests at once on one connection: the burst allowance is forty.
  std::string flood;
  // Sixty pipelined requests without Connection: close, so only the rate limit can end the
  // connection.
  for (int i = 0; i < 60; ++i) flood += "GET /metrics HTTP/1.1\r\nHost: t\r\n\r\n";
  LineClient client(httpPort);
  client.SendRaw(flood);
  const std::string answers = client.ReadUntilClosed(std::chrono::seconds(10));
  EXPECT_NE(answers.find("HTTP/1.1 429"), std::string::npos);
  EXPECT_TRUE(client.WaitClosed(std::chrono::seconds(1)));
  std::size_t answered = 0;
  for (std::size_t at = answers.find("HTTP/1.1 200"); at != std::string::npos; at = answers.find("HTTP/1.1 200", at + 1)) {
    ++answered;
  }
  // Loose bounds around the forty-request burst: some were served, but not all sixty.
  EXPECT_GE(answered, 30u);
  EXPECT_LT(answered, 60u);
}

TEST_F(HttpServerTest, ConnectionsOverTheLimitAreClosedAtOnce) {
  // With a limit of two, the 300 ms pause lets the server accept both connections before the third
  // arrives.
  Start("[http]\r\nport=0\r\nmax_connections=2\r\n");
  LineClient first(httpPort), second(httpPort);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  LineClient third(httpPort);
  EXPECT_TRUE(third.WaitClosed(std::chrono::seconds(3)));
  first.Close();
  // Gives the server time to see the close and free a slot for the next request.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Get(httpPort, "/metrics").status, 200);
}

TEST_F(HttpServerTest, MetricsPassPromtoolAndCountWhatHappened) {
  Start();
  LineClient pilot(port);
  Login(pilot, "#APAFR1:KEL-MORANT:KEL-MORANT:" + kPassword + ":a:b:c");
  pilot.SendLine("@N:AFR1:1200:1:48.85:2.35:35000:450:0:0:x");
  LineClient stranger(port);
  // The pilot and this connection make the accepted total of 2 that is checked below.
  stranger.SendRaw(std::string(100000, 'x'));  // a line growing past its limit: closed
  EXPECT_TRUE(stranger.WaitClosed());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Response response = Get(httpPort, "/metrics");
  ASSERT_EQ(response.status, 200);
  const std::string& text = response.body;
  // The newlines around each sample make it match a whole line, so a count of 10 cannot pass for
  // 1.
  EXPECT_NE(text.find("\nkel_stations{kind=\"pilot\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nkel_reports_received_total 1\n"), std::string::npos);
  EXPECT_NE(text.find("\nkel_connections_accepted_total 2\n"), std::string::npos);
  EXPECT_NE(text.find("\nkel_connections_closed_total{reason=\"line\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("kel_tick_duration_seconds_bucket{le=\"+Inf\"}"), std::string::npos);
  const std::string file = dir.path() + "/metrics.txt";
  std::ofstream(file) << text;
  // A non-zero result, whether promtool rejected the text or could not be run, fails the test with
  // its saved output.
  const int status = std::system(("promtool check metrics < " + file + " > " + file + ".out 2>&1").c_str());
  std::ifstream out(file + ".out");
  const std::string said((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  EXPECT_EQ(status, 0) << said;
}

TEST_F(HttpServerTest, BadHttpSettingsStopTheStart) {
  // The sections use a non-numeric port, a port above 65535, a bind with no port, an invalid bind
  // address, and a tile URL with an ftp scheme. Each must make the server exit with 1 and mention
  // "http" on stderr.
  for (const std::string section : {"[http]\r\nport=abc\r\n", "[http]\r\nport=70000\r\n", "[http]\r\nbind=x\r\n",
                                     "[http]\r\nport=0\r\nbind=not.an.address\r\n",
                                     "[http]\r\nport=0\r\ntiles=ftp://tiles/{z}/{x}/{y}\r\n"}) {
    TempDir folder;
    WriteServerIni(folder.path());
    std::ofstream(folder.path() + "/server.ini", std::ios::app) << section;
    ServerProcess process(folder.path());
    EXPECT_EQ(process.WaitExit(), 1) << section;
    EXPECT_NE(process.Stderr().find("http"), std::string::npos) << section << process.Stderr();
  }
}

}  // namespace
}  // namespace kel::test
