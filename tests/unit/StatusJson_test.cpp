#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "http/StatusJson.h"
#include "protocol/RemoteStations.h"
#include "support/NullClusterBus.h"
#include "support/ProtocolFixture.h"
#include "support/ScopedTimeZone.h"

namespace kel::test {
namespace {

namespace json = boost::json;

std::vector<std::string> Callsigns(const json::value& list) {
  std::vector<std::string> out;
  for (const json::value& station : list.as_array()) out.emplace_back(station.at("callsign").as_string());
  return out;
}

std::string Text(const json::value& value) { return value.is_string() ? std::string(value.as_string()) : "not a text"; }

double Latitude(const json::value& list, const std::string& callsign) {
  for (const json::value& station : list.as_array()) {
    if (station.at("callsign") == callsign.c_str()) return station.at("latitude").to_number<double>();
  }
  ADD_FAILURE() << callsign << " is not in the list";
  return 0;
}

class StatusBuilderTest : public ProtocolFixture {
 protected:
  Handle Pilot(const std::string& callsign, const std::string& latitude) {
    const Handle handle = LoginPilot(callsign);
    Report(handle, callsign, latitude);
    return handle;
  }
  void Report(Handle handle, const std::string& callsign, const std::string& latitude) {
    Send(handle, "@N:" + callsign + ":1200:1:" + latitude + ":2:35000:450:0:0:x");
  }
  json::value Finish(StatusBuilder& builder) {
    while (!builder.Step(2)) {
    }
    return json::parse(builder.Finish({"test", std::chrono::system_clock::now()}));
  }
};

// Between slices the protocol runs: stations log off, log on again, move and arrive. Each
// station shows once, as its own slice saw it, and the counts agree with the lists.
TEST_F(StatusBuilderTest, StationsThatChangeBetweenSlicesShowOnceAsTheirSliceSawThem) {
  const Handle a = Pilot("AAA", "1");
  Pilot("BBB", "2");
  const Handle c = Pilot("CCC", "3");
  const Handle d = Pilot("DDD", "4");
  Pilot("EEE", "5");
  LoginAtc("TWR");

  StatusBuilder builder(state);
  ASSERT_FALSE(builder.Step(2));  // AAA and BBB are written
  facility.PeerClose(a);
  const Handle again = LoginPilot("AAA");
  Report(again, "AAA", "11");
  Report(state.avions[1].handle, "BBB", "12");
  facility.PeerClose(c);
  Report(d, "DDD", "14");
  Pilot("FFF", "6");
  const json::value status = Finish(builder);

  const json::value& pilots = status.at("pilots");
  EXPECT_EQ(Callsigns(pilots), (std::vector<std::string>{"AAA", "BBB", "DDD", "EEE", "FFF"}));
  EXPECT_EQ(Latitude(pilots, "AAA"), 1);
  EXPECT_EQ(Latitude(pilots, "BBB"), 2);
  EXPECT_EQ(Latitude(pilots, "DDD"), 14);
  EXPECT_EQ(Callsigns(status.at("controllers")), (std::vector<std::string>{"TWR"}));
  EXPECT_EQ(status.at("server").at("stations").at("pilots").as_int64(), 5);
  EXPECT_EQ(status.at("server").at("stations").at("controllers").as_int64(), 1);
}

TEST_F(StatusBuilderTest, AWholeBuildInSlicesEqualsOneInOneGo) {
  for (int i = 0; i < 7; ++i) Pilot(std::string("P").append(std::to_string(i)), std::to_string(i));
  for (int i = 0; i < 3; ++i) LoginAtc(std::string("C").append(std::to_string(i)));
  facility.PeerClose(state.avions[3].handle);
  const auto now = std::chrono::system_clock::now();
  StatusBuilder sliced(state);
  while (!sliced.Step(1)) {
  }
  StatusBuilder whole(state);
  ASSERT_TRUE(whole.Step(100));
  const std::string text = sliced.Finish({"test", now});
  EXPECT_EQ(text, whole.Finish({"test", now}));
  EXPECT_EQ(Callsigns(json::parse(text).at("pilots")).size(), 6u);
}

// A node "eu-1" of a cluster, whose other nodes hold the stations given.
class OtherNodes final : public NullClusterBus {
 public:
  RemoteList pilots, controllers;
  std::string NodeName() const override { return "eu-1"; }
  RemoteList RemoteStations(StationKind kind) const override {
    return kind == StationKind::Pilot ? pilots : controllers;
  }
};

std::shared_ptr<const RemoteStation> Remote(StationKind kind, const std::string& callsign, const std::string& node) {
  auto station = std::make_shared<RemoteStation>();
  station->kind = kind;
  station->callsign = callsign;
  station->node = node;
  station->loggedOnMs = 1734168605250;  // 2024-12-14T09:30:05.250Z
  station->lastSeenMs = station->loggedOnMs;
  station->latitude = 48.85f;
  station->range = 50;
  return station;
}

std::vector<std::string> Nodes(const json::value& list) {
  std::vector<std::string> out;
  for (const json::value& station : list.as_array()) out.push_back(Text(station.at("node")));
  return out;
}

// In a cluster every station carries its node, the other nodes' after this one's, and a build
// in slices of one station crosses from each list to the next as one build in one go does.
TEST_F(StatusBuilderTest, InAClusterTheOtherNodesStationsFollowEachTaggedWithItsNode) {
  Pilot("AAA", "1");
  Pilot("BBB", "2");
  LoginAtc("TWR");
  const auto now = std::chrono::system_clock::now();
  const std::string standalone = BuildStatusJson(state, {"test", now});
  EXPECT_EQ(standalone.find("\"node\""), std::string::npos);

  OtherNodes bus;
  bus.pilots = {Remote(StationKind::Pilot, "R1", "eu-2"), Remote(StationKind::Pilot, "R2", "us-1")};
  bus.controllers = {Remote(StationKind::Atc, "RC", "eu-2")};
  state.cluster = &bus;
  StatusBuilder sliced(state);
  while (!sliced.Step(1)) {
  }
  const std::string text = sliced.Finish({"test", now});
  EXPECT_EQ(text, BuildStatusJson(state, {"test", now}));
  const json::value status = json::parse(text);
  EXPECT_EQ(Callsigns(status.at("pilots")), (std::vector<std::string>{"AAA", "BBB", "R1", "R2"}));
  EXPECT_EQ(Nodes(status.at("pilots")), (std::vector<std::string>{"eu-1", "eu-1", "eu-2", "us-1"}));
  EXPECT_EQ(Callsigns(status.at("controllers")), (std::vector<std::string>{"TWR", "RC"}));
  EXPECT_EQ(Nodes(status.at("controllers")), (std::vector<std::string>{"eu-1", "eu-2"}));
  const json::value& r1 = status.at("pilots").at(2);
  EXPECT_EQ(Text(r1.at("loggedOn")), "2024-12-14T09:30:05Z");
  EXPECT_TRUE(r1.at("lastReport").is_null());
  EXPECT_EQ(r1.at("latitude").to_number<double>(), 48.85);
  EXPECT_EQ(status.at("controllers").at(1).at("range"), 50);
  EXPECT_EQ(Text(status.at("server").at("node")), "eu-1");
  EXPECT_EQ(status.at("server").at("stations").at("pilots"), 4);
  EXPECT_EQ(status.at("server").at("stations").at("controllers"), 2);
  state.cluster = nullptr;
}

// Paris is one hour ahead of UTC in winter and two in summer; each local time is turned into UTC
// with the offset of its own date, whatever the offset is today.
TEST_F(StatusBuilderTest, EachTimeIsTurnedIntoUtcWithItsOwnDaylightSavingOffset) {
  const ScopedTimeZone paris("Europe/Paris");
  struct Case {
    int year, month, day, hour, minute;
    std::string utc;
  };
  const Case cases[] = {
      {2026, 3, 28, 12, 0, "2026-03-28T11:00:00Z"},   // the day before summer time
      {2026, 3, 29, 1, 30, "2026-03-29T00:30:00Z"},   // the same night, before the change at 02:00
      {2026, 3, 29, 3, 30, "2026-03-29T01:30:00Z"},   // and after it
      {2026, 7, 14, 12, 0, "2026-07-14T10:00:00Z"},
      {2026, 10, 25, 1, 59, "2026-10-24T23:59:00Z"},  // before the change back at 03:00
      {2026, 10, 25, 3, 0, "2026-10-25T02:00:00Z"},   // after it
      {2026, 12, 17, 12, 0, "2026-12-17T11:00:00Z"},
  };
  const auto local = [](const Case& c) { return EncodeDate(c.year, c.month, c.day) + EncodeTime(c.hour, c.minute, 0); };
  LoginAtc("TWR");
  // Each document holds two times of different cases, so one build converts both sides.
  const std::size_t count = std::size(cases);
  for (std::size_t i = 0; i < count; ++i) {
    const Case& logon = cases[i];
    const Case& report = cases[(i + 3) % count];
    state.atcs[0].loggedOnAt = local(logon);
    state.atcs[0].lastReportAt = local(report);
    state.startDate = std::floor(local(logon));
    state.startTime = local(logon) - state.startDate;
    const json::value status = json::parse(BuildStatusJson(state, {"test", std::chrono::system_clock::now()}));
    const json::value& tower = status.at("controllers").at(0);
    EXPECT_EQ(Text(tower.at("loggedOn")), logon.utc);
    EXPECT_EQ(Text(tower.at("lastReport")), report.utc);
    EXPECT_EQ(Text(status.at("server").at("started")), logon.utc);
  }
}

}  // namespace
}  // namespace kel::test
