#include <gtest/gtest.h>

#include "protocol/Housekeeping.h"
#include "support/ProtocolFixture.h"

namespace kel::test {
namespace {

using Lines = std::vector<std::string>;

class PacketErrorsTest : public ProtocolFixture {
 protected:
  // A pilot login cut after its first field fails in its handler.
  static std::string Failing(const std::string& tail = "") { return "#APCUT" + tail; }

  Lines NewLogLines() const {
    const Lines all = LogLines();
    return Lines(all.begin() + static_cast<long>(before), all.end());
  }
  void Mark() { before = LogLines().size(); }

  std::size_t before = 0;
};

TEST_F(PacketErrorsTest, ALongPacketIsQuotedToOneKibibyteWithItsLength) {
  const Handle h = facility.Connect("10.0.0.5");
  Mark();
  const std::string line = Failing(std::string(60000, 'x'));
  Send(h, line);
  const std::string prefix = "09:30:05: erreur paquet  " + std::to_string(h) + ":10.0.0.5:";
  ASSERT_EQ(NewLogLines(), Lines{prefix + line.substr(0, 1024) + "... (60006 bytes)"});

  // A packet of exactly the quote's size is logged whole; the password stays masked in a cut quote.
  Mark();
  const std::string exact = Failing(std::string(1024 - 6, 'y'));
  Send(h, exact);
  const std::string tail(2000, 'z');
  Send(h, "#APAFR9:SERVER:KEL-MORANT:pilotpw:one:" + tail);
  const std::string masked = "#APAFR9:SERVER:KEL-MORANT:***:one:" + tail;
  EXPECT_EQ(NewLogLines(), (Lines{prefix + exact, prefix + masked.substr(0, 1024) + "... (2038 bytes)"}));
}

TEST_F(PacketErrorsTest, EachConnectionLogsTwentyPerIntervalAndTheRestIsCountedOnce) {
  const Handle flooder = facility.Connect("10.0.0.5");
  const Handle other = facility.Connect("10.0.0.6");
  Mark();
  for (int i = 0; i < 25; ++i) Send(flooder, Failing(std::to_string(i)));
  Send(other, Failing("other"));
  Lines lines = NewLogLines();
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_NE(lines[19].find(":#APCUT19"), std::string::npos) << lines[19];
  EXPECT_NE(lines[20].find(":10.0.0.6:#APCUTother"), std::string::npos) << lines[20];

  // The tick after the interval says what was held back, once, naming the handle and address.
  clock.Advance(std::chrono::seconds(9));
  Mark();
  Timer2Timer(state);
  EXPECT_TRUE(NewLogLines().empty());
  clock.Advance(std::chrono::seconds(1));
  Timer2Timer(state);
  Timer2Timer(state);
  EXPECT_EQ(NewLogLines(), Lines{"09:30:15:10.0.0.5 5 packet errors not logged (handle " + std::to_string(flooder) + ")"});

  // A new interval logs again.
  Mark();
  Send(flooder, Failing("again"));
  EXPECT_EQ(NewLogLines().size(), 1u);
}

TEST_F(PacketErrorsTest, WhatADisconnectingFlooderHeldBackIsLoggedBeforeItsDisconnectLine) {
  const Handle flooder = facility.Connect("10.0.0.5");
  for (int i = 0; i < 23; ++i) Send(flooder, Failing());
  Mark();
  facility.PeerClose(flooder);
  EXPECT_EQ(NewLogLines(), (Lines{"09:30:05:10.0.0.5 3 packet errors not logged (handle " + std::to_string(flooder) + ")",
                                  "09:30:05:10.0.0.5 disconnected"}));
  EXPECT_TRUE(state.packetErrors.empty());
}

}  // namespace
}  // namespace kel::test
