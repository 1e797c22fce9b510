/*
 * Tests how refused logins are handled. The connection is closed after a single refusal line,
 * lines already read behind the refusal are ignored, and each refusal goes to the onLoginRefused
 * hook as one cleaned-up text without the password and not into the server log. LoginRefusalText
 * is also checked on its own against callsigns that try to forge fields or lines.
 */
#include <gtest/gtest.h>

#include "support/ProtocolFixture.h"

namespace kel::test {
namespace {

using Lines = std::vector<std::string>;

class LoginRefusalsTest : public ProtocolFixture {
 protected:
  LoginRefusalsTest() {
    // Collects each refusal text in order, so a test can compare the whole sequence.
    state.onLoginRefused = [this](const LoginRefusal& r) { reported.push_back(LoginRefusalText(r)); };
  }
  bool Active(const std::string& pilot) const {
    const auto i = state.avions.Find(pilot);
    return i && state.avions[*i].active;
  }

  Lines reported;
};

TEST_F(LoginRefusalsTest, LinesOfAReadAfterTheServerClosedTheConnectionAreDropped) {
  const Handle h = facility.Connect("10.0.0.5");
  // All three lines arrive in one read. The first refusal closes the connection, so the pilot and
  // controller logins behind it must create no records.
  facility.ReceiveRead(h, {"#APBAD:SERVER:KEL-MORANT:wrong:a:b:c", "#APGHOST1:SERVER:KEL-MORANT:pilotpw:a:b:c",
                           "#AAGHOSTC:KEL-MORANT:x:y:pilotpw"});
  EXPECT_FALSE(Active("GHOST1"));
  EXPECT_FALSE(state.atcs.Find("GHOSTC").has_value());
  EXPECT_EQ(LogLines().back(), "09:30:05:10.0.0.5 disconnected");
  EXPECT_EQ(LinesTo(h), Lines{"$ERserver:connexion refus\xE9" "e"});

  // Nobody holds the callsigns, so their owners log in from a new connection.
  const Handle pilot = LoginPilot("GHOST1");
  const Handle atc = LoginAtc("GHOSTC");
  EXPECT_EQ(LinesTo(pilot).front(), "#TMserver:GHOST1:KEL-MORANT connexion accept\xE9" "e");
  EXPECT_EQ(LinesTo(atc).front(), "#TMserver:GHOSTC:KEL-MORANT connexion accept\xE9" "e");
}

TEST_F(LoginRefusalsTest, EveryRefusalIsReportedWithKindCallsignAddressAndReasonButNoPassword) {
  // The attempts cover one reason each: a wrong password for a pilot and for a controller, a
  // callsign already in use, the weather slot already held, and a wrong password for the AI slot.
  LoginPilot("AFR1", "10.0.0.1");
  LoginMeteo();
  ConnectAndSend("#APAFR2:SERVER:KEL-MORANT:secret1:a:b:c", "10.0.0.2");
  ConnectAndSend("#AALFPG_TWR:ELSEWHERE:x:y:pilotpw", "10.0.0.3");
  ConnectAndSend("#APAFR1:SERVER:KEL-MORANT:pilotpw:a:b:c", "10.0.0.4");
  ConnectAndSend("#CMETEO:SERVER:KEL-MORANT:meteopw", "10.0.0.5");
  ConnectAndSend("#CControlAI:SERVER:KEL-MORANT:secret2", "10.0.0.6");
  EXPECT_EQ(reported, (Lines{
                          "login refused kind=pilot callsign=AFR2 address=10.0.0.2 reason=wrong-password",
                          "login refused kind=controller callsign=LFPG_TWR address=10.0.0.3 reason=wrong-password",
                          "login refused kind=pilot callsign=AFR1 address=10.0.0.4 reason=duplicate-callsign",
                          "login refused kind=meteo callsign=METEO address=10.0.0.5 reason=slot-taken",
                          "login refused kind=controlai callsign=ControlAI address=10.0.0.6 reason=wrong-password",
                      }));
  // Refusals reach only the hook; no server log line mentions them.
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find("refused"), std::string::npos) << line;
}

TEST(LoginRefusalText, ACallsignCannotForgeAFieldOrALine) {
  const struct {
    std::string callsign;
    std::string shown;
  } cases[] = {
      {"X address=6.6.6.6", "X?address?6.6.6.6"},
      {"A\nkelmorant: login", "A?kelmorant:?login"},
      {"CAF\xE9\x01\x7F", "CAF???"},
      {"", "-"},
      {std::string(40, 'L'), std::string(32, 'L')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoginRefusalText({"pilot", c.callsign, "10.0.0.1", RefusalReason::WrongPassword}),
              "login refused kind=pilot callsign=" + c.shown + " address=10.0.0.1 reason=wrong-password");
  }
}

}  // namespace
}  // namespace kel::test
