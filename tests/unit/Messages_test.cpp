/*
 * Tests how packets between stations are routed through the protocol fixture: text messages,
 * hand-offs, ATIS queries, notices, AI-controller broadcasts and administrator failures. Each test
 * starts with five stations logged in and the sent lines cleared, sends packets from chosen
 * connections, and checks which connections received which lines, in order. A callsign held by
 * both a pilot and a controller shows which table each kind of packet searches. The last test
 * checks that a packet naming its sender is acted on only from that station's own connection or
 * from an operator slot.
 */
#include <string>
#include <vector>

#include "support/ProtocolFixture.h"

namespace kel::test {
namespace {

using Lines = std::vector<std::string>;
using SentLines = std::vector<FakeFacility::Sent>;

// Pilots AFR1 and DUP, controllers LFPG_TWR, DUP and LFPG_APP, in that table order.
class MessagesTest : public ProtocolFixture {
 protected:
  // The login order fixes the table order, which is the order broadcasts arrive in; the login
  // replies are then cleared.
  void SetUp() override {
    afr = LoginPilot("AFR1");
    dupPilot = LoginPilot("DUP");
    twr = LoginAtc("LFPG_TWR");
    dupAtc = LoginAtc("DUP");
    app = LoginAtc("LFPG_APP");
    facility.ClearSent();
  }
  // A record that is not active while its connection is still open, so that a line sent to it
  // would be seen.
  Handle IdlePilot(const std::string& callsign) {
    // The record is marked inactive while its connection stays open, so any line wrongly sent to
    // it can be seen.
    const Handle h = LoginPilot(callsign);
    state.avions[*state.avions.Find(callsign)].active = false;
    facility.ClearSent();
    return h;
  }
  Handle IdleAtc(const std::string& callsign) {
    const Handle h = LoginAtc(callsign);
    state.atcs[*state.atcs.Find(callsign)].active = false;
    facility.ClearSent();
    return h;
  }
  // logSize is the log length taken before the send, so an ignored packet must add no log line.
  void ExpectNothingSentNorLogged(std::size_t logSize) const {
    EXPECT_TRUE(facility.sent().empty());
    EXPECT_EQ(LogLines().size(), logSize);
  }

  Handle afr = 0, dupPilot = 0, twr = 0, dupAtc = 0, app = 0;
};

TEST_F(MessagesTest, TextMessageGoesToThePilotBeforeAControllerOfThatCallsign) {
  const struct {
    const char* to;
    Handle recipient;
  } cases[] = {{"LFPG_TWR", twr}, {"AFR1", afr}, {"DUP", dupPilot}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    facility.ClearSent();
    const std::string line = std::string("#TMLFPG_APP:") + c.to + ":hello::with:colons";
    Send(app, line);
    EXPECT_EQ(facility.sent(), (SentLines{{c.recipient, line}}));
  }
}

TEST_F(MessagesTest, DirectedPacketsToAnUnknownCallsignReachNobody) {
  const std::size_t logSize = LogLines().size();
  // Callsigns match exactly, letter case included. An empty recipient, a hand-off to a pilot and
  // an ATIS query to a pilot all reach nobody and log nothing.
  for (const char* line : {"#TMAFR1:NOBODY:hi", "#TMAFR1:afr1:hi", "#TMAFR1::hi", "$HOAFR1:NOBODY:x",
                           "$HAAFR1:lfpg_twr:x", "$HOAFR1:AFR1:x", "$CQAFR1:NOBODY:ATIS", "$CQAFR1:AFR1:ATIS"}) {
    SCOPED_TRACE(line);
    Send(afr, line);
    ExpectNothingSentNorLogged(logSize);
  }
}

TEST_F(MessagesTest, TextMessageToAPilotWhoLeftIsNotPassedToTheController) {
  // Once the pilot DUP has left, the text is not passed on to the controller that is also named
  // DUP.
  facility.PeerClose(dupPilot);
  Send(afr, "#TMAFR1:DUP:hello");
  EXPECT_TRUE(facility.sent().empty());
}

TEST_F(MessagesTest, HandOffAndAcceptGoToTheControllerOnly) {
  // Hand-offs and accepts search controllers only, so DUP here means the controller.
  for (const std::string kind : {"$HO", "$HA"}) {
    SCOPED_TRACE(kind);
    facility.ClearSent();
    const std::string line = kind + "LFPG_APP:DUP:AFR1:extra";
    Send(app, line);
    EXPECT_EQ(facility.sent(), (SentLines{{dupAtc, line}}));
  }
}

TEST_F(MessagesTest, AtisQueryPassesOnItsFirstThreeFieldsOnly) {
  // Fields after the third are dropped, and the line is otherwise passed on unchanged.
  Send(afr, "$CQAFR1:LFPG_TWR:ATIS:more:fields");
  Send(afr, "$CQAFR1:DUP:ATIS");
  EXPECT_EQ(facility.sent(), (SentLines{{twr, "$CQAFR1:LFPG_TWR:ATIS"}, {dupAtc, "$CQAFR1:DUP:ATIS"}}));
}

TEST_F(MessagesTest, NoticeGoesAsField0AloneToEveryActiveStationSenderIncluded) {
  IdlePilot("IDLE");
  IdleAtc("IDLE_ATC");
  // Only field 0 is relayed, to every active record including the sender, pilots first; the
  // inactive IDLE records get nothing.
  Send(twr, "#DALFPG_TWR:more:fields");
  const SentLines expected = {{afr, "#DALFPG_TWR"},    {dupPilot, "#DALFPG_TWR"}, {twr, "#DALFPG_TWR"},
                              {dupAtc, "#DALFPG_TWR"}, {app, "#DALFPG_TWR"}};
  EXPECT_EQ(facility.sent(), expected);
  EXPECT_TRUE(state.atcs[*state.atcs.Find("LFPG_TWR")].active);
}

TEST_F(MessagesTest, AdministratorsDaNoticeIsRelayedLikeAnyOther) {
  const Handle admin = LoginAdmin();
  facility.ClearSent();
  Send(admin, "#DADMIN:x");
  const SentLines expected = {{afr, "#DADMIN"}, {dupPilot, "#DADMIN"}, {twr, "#DADMIN"},
                              {dupAtc, "#DADMIN"}, {app, "#DADMIN"}};
  EXPECT_EQ(facility.sent(), expected);
}

TEST_F(MessagesTest, ControlAIBroadcastReachesEveryPilotRecordActiveOrNot) {
  const Handle idle = IdlePilot("IDLE");
  const Handle ai = LoginControlAI();
  facility.ClearSent();
  // Every pilot record gets the line, including the inactive IDLE, and no controller gets it; a
  // bare $ControlAI with no fields is relayed too.
  Send(ai, "$ControlAI:AFR1:climb:FL350");
  Send(ai, "$ControlAI");
  const std::string line = "$ControlAI:AFR1:climb:FL350";
  const SentLines expected = {
      {afr, line}, {dupPilot, line}, {idle, line}, {afr, "$ControlAI"}, {dupPilot, "$ControlAI"}, {idle, "$ControlAI"},
  };
  EXPECT_EQ(facility.sent(), expected);
}

TEST_F(MessagesTest, ControlAIBroadcastFromAnyOtherConnectionIsIgnored) {
  const Handle stranger = facility.Connect();
  const std::size_t logSize = LogLines().size();
  // No AI controller yet: nobody may broadcast.
  Send(stranger, "$ControlAI:x");
  ExpectNothingSentNorLogged(logSize);

  const Handle ai = LoginControlAI();
  const Handle admin = LoginAdmin();
  // After the first AI controller leaves and a second logs in, only the second one's connection
  // may broadcast.
  facility.PeerClose(ai);
  const Handle ai2 = LoginControlAI();
  facility.ClearSent();
  const std::size_t logSize2 = LogLines().size();
  for (const Handle from : {stranger, afr, twr, admin}) {
    SCOPED_TRACE(from);
    Send(from, "$ControlAI:x");
    ExpectNothingSentNorLogged(logSize2);
  }
  Send(ai2, "$ControlAI:x");
  // Two lines: one for each pilot record, AFR1 and DUP.
  EXPECT_EQ(facility.sent().size(), 2u);
}

TEST_F(MessagesTest, AdministratorFailureGoesToThatPilotOnly) {
  const Handle idle = IdlePilot("IDLE");
  const Handle admin = LoginAdmin();
  facility.ClearSent();
  // Field 3 names the pilot and field 4 is the text; field 2 and fields 5 onward are ignored. An
  // inactive pilot still gets its failure, while an unknown callsign or a controller's callsign
  // gets nothing.
  Send(admin, "$ADMIN:FAILURE:ignored:AFR1:engine fire:also ignored");
  Send(admin, "$ADMIN:FAILURE::IDLE:");
  Send(admin, "$ADMIN:FAILURE::NOBODY:lost");
  Send(admin, "$ADMIN:FAILURE::LFPG_TWR:not a pilot");
  EXPECT_EQ(facility.sent(), (SentLines{{afr, "$ADMIN:FAILURE:engine fire"}, {idle, "$ADMIN:FAILURE:"}}));
}

TEST_F(MessagesTest, AdministratorFailureFromAnyOtherConnectionIsIgnored) {
  const Handle stranger = facility.Connect();
  const std::size_t logSize = LogLines().size();
  Send(stranger, "$ADMIN:FAILURE::AFR1:x");  // no administrator yet
  ExpectNothingSentNorLogged(logSize);

  LoginAdmin();
  const Handle ai = LoginControlAI();  // same password, other slot
  const Handle meteo = LoginMeteo();
  facility.ClearSent();
  const std::size_t logSize2 = LogLines().size();
  // A failure from any connection other than the administrator's, logged in or not, is ignored:
  // nothing is sent and nothing is logged.
  for (const Handle from : {stranger, afr, twr, ai, meteo}) {
    SCOPED_TRACE(from);
    Send(from, "$ADMIN:FAILURE::AFR1:x");
    ExpectNothingSentNorLogged(logSize2);
  }
}

// "#TM", "$HO", "$HA", the ATIS query and "#DA" carry the sender's callsign after their kind;
// they are acted on only from that station's own connection or from an operator's slot.
TEST_F(MessagesTest, SpeakingForAStationNeedsItsConnectionOrAnOperatorSlot) {
  const Handle stranger = facility.Connect();
  const Handle meteo = LoginMeteo();
  const Handle admin = LoginAdmin();
  const Handle ai = LoginControlAI();
  facility.ClearSent();
  const std::size_t logSize = LogLines().size();

  const struct {
    const char* who;
    Handle from;
    std::string callsign;
    bool acted;
  } senders[] = {
      {"connection that never logged in", stranger, "AFR1", false},
      {"another pilot's connection", dupPilot, "AFR1", false},
      {"a controller naming a pilot", twr, "AFR1", false},
      {"the pilot in other letter case", afr, "afr1", false},
      {"the pilot with no callsign", afr, "", false},
      {"the pilot itself", afr, "AFR1", true},
      {"the controller itself", app, "LFPG_APP", true},
      {"the controller sharing a pilot's callsign", dupAtc, "DUP", true},
      {"the weather feeder", meteo, "ANYONE", true},
      {"the administrator", admin, "", true},
      {"the AI controller", ai, "X", true},
  };
  const struct {
    const char* kind;
    const char* rest;   // what follows the callsign
    bool fieldZeroOnly;  // what LFPG_TWR receives is field 0 alone
  } kinds[] = {
      {"#TM", ":LFPG_TWR:hello", false}, {"$HO", ":LFPG_TWR:AFR1", false}, {"$HA", ":LFPG_TWR:AFR1", false},
      {"$CQ", ":LFPG_TWR:ATIS", false},  {"#DA", ":x", true},
  };
  for (const auto& kind : kinds) {
    for (const auto& sender : senders) {
      SCOPED_TRACE(std::string(kind.kind) + " from " + sender.who);
      facility.ClearSent();
      // field0 is the kind followed by the claimed callsign; for #DA it is all that LFPG_TWR
      // receives.
      const std::string field0 = kind.kind + sender.callsign;
      Send(sender.from, field0 + kind.rest);
      // Only lines to LFPG_TWR are compared, because #DA also reaches the other stations. A
      // refused packet must reach nobody at all.
      const Lines expected = sender.acted ? Lines{kind.fieldZeroOnly ? field0 : field0 + kind.rest} : Lines{};
      EXPECT_EQ(LinesTo(twr), expected);
      if (!sender.acted) {
        EXPECT_TRUE(facility.sent().empty());
      }
    }
  }
  // No packet in this test, whether acted on or refused, writes to the log.
  EXPECT_EQ(LogLines().size(), logSize);
}

}  // namespace
}  // namespace kel::test
