#include "Accounting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Placement.h"

namespace kel::load {
namespace {

// A relayed pilot report as a station reads it, the tool's tag in field 11.
std::string PilotLine(const std::string& callsign, const std::string& tag) {
  return "@N:" + callsign + ":1234:1:48.000000:2.000000:5000:250:4290772992:0:0:" + tag;
}

class LedgerTest : public ::testing::Test {
 protected:
  LedgerTest() : stations_(1, 0.3), ledger_(stations_) {
    stations_.PlaceControllers(4);
    stations_.PlacePilots(2);
    ledger_.NewPhase(true);
  }

  // Registers a report of pilot 0 expected at `recipients` (ascending ids); returns its tag.
  std::string Send(std::int64_t scheduled, const std::vector<std::uint32_t>& recipients) {
    const std::uint64_t seq = ledger_.BeginReport(0, false, scheduled);
    for (std::uint32_t id : recipients) ledger_.Expect(id);
    ledger_.EndReport();
    return std::to_string(seq) + "-" + std::to_string(scheduled);
  }

  const std::string& Pilot() const { return stations_.Pilots()[0].callsign; }

  Placement stations_;
  Ledger ledger_;
};

TEST_F(LedgerTest, EachRecipientCountsOnceWhicheverConnectionReadsTheLine) {
  const std::string tag = Send(1000, {1, 2, 3});
  // Connections 1 and 3 may be on different nodes: only the connection id matters.
  ledger_.OnLine(1, PilotLine(Pilot(), tag), 1500);
  ledger_.OnLine(3, PilotLine(Pilot(), tag), 2500);
  ledger_.OnLine(3, PilotLine(Pilot(), tag), 2600);  // once locally, once through another node
  ledger_.OnLine(0, PilotLine(Pilot(), tag), 2700);  // a station out of range
  const Phase& ph = ledger_.Current();
  EXPECT_EQ(ph.expected, 3u);
  EXPECT_EQ(ph.delivered, 2u);
  EXPECT_EQ(ph.Missing(), 1u);
  EXPECT_EQ(ph.duplicates, 1u);
  EXPECT_EQ(ph.unexpected, 1u);
  EXPECT_EQ(ph.latencies, (std::vector<std::int64_t>{500, 1500}));
  EXPECT_FALSE(ph.Clean());
}

TEST_F(LedgerTest, EveryRecipientOnceIsClean) {
  const std::string first = Send(1000, {0, 2});
  const std::string second = Send(2000, {});
  ledger_.OnLine(2, PilotLine(Pilot(), first), 1100);
  ledger_.OnLine(0, PilotLine(Pilot(), first), 1200);
  EXPECT_TRUE(ledger_.Current().Clean());
  ledger_.OnLine(1, PilotLine(Pilot(), second), 2100);
  EXPECT_EQ(ledger_.Current().unexpected, 1u);
}

TEST_F(LedgerTest, LinesThatDoNotReadBackAsSentAreAlteredNotDelivered) {
  const std::string tag = Send(1000, {1});
  const std::string other = stations_.Pilots()[1].callsign;
  const std::string lines[] = {
      PilotLine(other, tag),                                   // another sender's callsign
      PilotLine(Pilot(), tag.substr(0, tag.find('-')) + "-999"),  // another scheduled time
      "%" + Pilot() + ":118.000:" + tag + ":30:5:48.000000:2.000000:0",  // a controller's line
  };
  for (const std::string& line : lines) ledger_.OnLine(1, line, 1500);
  EXPECT_EQ(ledger_.Current().wrong, 3u);
  EXPECT_EQ(ledger_.Current().delivered, 0u);
}

TEST_F(LedgerTest, LinesFromAnEarlierPhaseAreLateAndUntaggedOnesForeign) {
  const std::string early = Send(1000, {1});
  ledger_.NewPhase(true);
  Send(2000, {1});
  ledger_.OnLine(1, PilotLine(Pilot(), early), 2100);
  ledger_.OnLine(1, PilotLine(Pilot(), "no tag"), 2200);
  ledger_.OnLine(1, PilotLine(Pilot(), "99-2000"), 2300);  // a sequence number never sent
  ledger_.OnLine(1, "#TMserver:AFR00000:hello", 2400);
  EXPECT_EQ(ledger_.Stale(), 1u);
  EXPECT_EQ(ledger_.Foreign(), 2u);
  EXPECT_EQ(ledger_.OtherLines(), 1u);
  EXPECT_EQ(ledger_.Current().delivered, 0u);
  EXPECT_EQ(ledger_.Current().Missing(), 1u);
}

}  // namespace
}  // namespace kel::load
