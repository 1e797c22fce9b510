/*
 * Tests that the housekeeping tick closes a connection that has started no session once more than
 * 300 s have passed since it connected. Connections with a session are left to the inactivity
 * rules, and a login made before the limit keeps its connection open.
 */
#include "protocol/Housekeeping.h"
#include "support/ProtocolFixture.h"

namespace kel::test {
namespace {

class IdleConnectionsTest : public ProtocolFixture {
 protected:
  void TickAfter(std::chrono::milliseconds wait) {
    clock.Advance(wait);
    Timer2Timer(state);
  }
};

TEST_F(IdleConnectionsTest, AConnectionWithoutASessionIsClosedOnceTheLimitHasPassed) {
  const Handle silent = facility.Connect("10.0.0.5");
  const Handle refused = ConnectAndSend("#APAFR1:SERVER:KEL-MORANT:wrong:a:b:c");  // closed at once
  const Handle admin = LoginAdmin();
  const Handle pilot = LoginPilot("AFR123");
  TickAfter(std::chrono::seconds(300));
  // Exactly 300 s is not yet past the limit; one more millisecond is.
  EXPECT_TRUE(facility.IsConnected(silent));
  // The pilot keeps reporting; only its own silence could end its session.
  Send(pilot, "@N:AFR123:1:2:48.5:2.5:0:0:0:0:x");
  TickAfter(std::chrono::milliseconds(1));
  EXPECT_FALSE(facility.IsConnected(silent));
  EXPECT_TRUE(facility.IsConnected(admin));
  EXPECT_TRUE(facility.IsConnected(pilot));
  // The refused login was closed at once, before the idle one, so it comes first in the list.
  EXPECT_EQ(facility.closed(), (std::vector<Handle>{refused, silent}));
  // The disconnect time is the fixture's 09:30:05 start plus just over 300 s.
  EXPECT_EQ(LogLines().back(), "09:35:05:10.0.0.5 disconnected");
}

TEST_F(IdleConnectionsTest, ALateLoginIsStillInTime) {
  const Handle late = facility.Connect("10.0.0.5");
  TickAfter(std::chrono::seconds(299));
  Send(late, "#CMETEO:SERVER:KEL-MORANT:meteopw");
  TickAfter(std::chrono::seconds(200));
  EXPECT_TRUE(facility.IsConnected(late));
  EXPECT_TRUE(facility.closed().empty());
}

}  // namespace
}  // namespace kel::test
