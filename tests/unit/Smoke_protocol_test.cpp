/*
 * Checks end to end that a pilot's text message and position report, sent after a controller has
 * logged in and reported its own position, reach that controller verbatim and in order.
 */
#include "support/ProtocolFixture.h"

namespace kel::test {
namespace {

using Lines = std::vector<std::string>;

class SmokeTest : public ProtocolFixture {};

TEST_F(SmokeTest, PilotAndControllerExchangeAMessageAndAReport) {
  const Handle atc = LoginAtc("LFPG_TWR");
  Send(atc, "%LFPG_TWR:x:y:50:z:49.0:2.5:0");
  const Handle pilot = LoginPilot("AFR123");
  // Drops the login traffic so that only the two pilot lines are left to compare.
  facility.ClearSent();
  Send(pilot, "#TMAFR123:LFPG_TWR:hello");
  Send(pilot, "@N:AFR123:7000:1:49.1:2.5:35000:450:0:0:x10");
  EXPECT_EQ(LinesTo(atc), (Lines{"#TMAFR123:LFPG_TWR:hello", "@N:AFR123:7000:1:49.1:2.5:35000:450:0:0:x10"}));
}

}  // namespace
}  // namespace kel::test
