/*
 * Checks distance, coordinate parsing and report relaying. DistanceNm must give whole nautical
 * miles that are the same in both directions. ParseCoordinate must read the longest leading
 * decimal number, throw ConversionError past single precision and match the C library's strtof to
 * the bit. The relay tests drive logged-in stations through ProtocolFixture and check three
 * things: each report is stored on the sender's own record, it is forwarded unchanged to active
 * stations within strictly less than twice the controller's range, and a failed field conversion
 * logs a packet error, keeps the fields stored before it and relays nothing. Pilot reports go to
 * controllers by each receiving controller's range, and controller reports go to pilots and
 * controllers by the reporter's range.
 */
#include <locale.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "protocol/Positions.h"
#include "support/ProtocolFixture.h"

namespace kel::test {
namespace {

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------
// DistanceNm

struct DistanceCase {
  // Two points in degrees and the expected whole-mile distance between them.
  float lat1, lon1, lat2, lon2;
  std::int32_t nm;
};

class DistanceNmTest : public ::testing::TestWithParam<DistanceCase> {};

// Both argument orders are checked so that the symmetry is pinned down, not only the value.
TEST_P(DistanceNmTest, WholeNauticalMilesEitherWay) {
  const DistanceCase& c = GetParam();
  EXPECT_EQ(DistanceNm(c.lat1, c.lon1, c.lat2, c.lon2), c.nm);
  EXPECT_EQ(DistanceNm(c.lat2, c.lon2, c.lat1, c.lon1), c.nm);
}

// One degree along the equator or a meridian gives 60 nm. At latitude 45 it gives 42 nm (60 × cos
// 45 ≈ 42.4), and at latitude 60 it gives 30 nm. A quarter turn gives 5408 nm and a half turn
// 10817 nm. Longitudes 0 and 360 are the same place.
INSTANTIATE_TEST_SUITE_P(Examples, DistanceNmTest,
                         ::testing::Values(DistanceCase{0, 0, 0, 1, 60}, DistanceCase{48, 2, 49, 2, 60},
                                           DistanceCase{45, 0, 45, 1, 42}, DistanceCase{60, 10, 60, 11, 30},
                                           DistanceCase{0, 0, 90, 0, 5408}, DistanceCase{0, 0, 0, 180, 10817},
                                           DistanceCase{0, 0, 0, -180, 10817}, DistanceCase{90, 0, -90, 0, 10817},
                                           DistanceCase{0, 0, 0, 0, 0}, DistanceCase{48.85f, 2.35f, 48.85f, 2.35f, 0},
                                           DistanceCase{-33.9f, 151.2f, -33.9f, 151.2f, 0},
                                           DistanceCase{45, 0, 45, 360, 0},
                                           // Rounding takes the cosine sum just past 1 or -1 here.
                                           DistanceCase{2, 5, 2, 5, 0}, DistanceCase{-88, 5, -88, 5, 0},
                                           DistanceCase{66, 0, -66, 180, 10817},
                                           // Within a thousandth of a mile of a half: any step in
                                           // single precision rounds these the other way.
                                           DistanceCase{-33.3f, -35.2f, 17.5f, 120.5f, 9199},
                                           DistanceCase{81.9f, 52.2f, -34, -22.9f, 7306},
                                           DistanceCase{-83, 13.6f, 35.4f, 25.7f, 7123}));

// ---------------------------------------------------------------------------------------------
// ParseCoordinate

TEST(ParseCoordinateTest, LongestLeadingDecimalNumberWhateverFollows) {
  // "48,85" stops at the comma and gives 48. Hex, "inf" and "nan" are not read and give 0. "2e"
  // gives 2 because an exponent with no digits is not part of the number. "1e-60" underflows to 0
  // instead of throwing.
  const struct {
    const char* text;
    float value;
  } cases[] = {
      {"48.85", 48.85f}, {"-2.5", -2.5f}, {"+3", 3.0f},    {"  7.25", 7.25f}, {".5", 0.5f},     {"5.", 5.0f},
      {"1e2", 100.0f},   {"1.5E-1", 0.15f}, {"2e", 2.0f},  {"2e+", 2.0f},     {"12abc", 12.0f}, {"48,85", 48.0f},
      {"2.5 ", 2.5f},    {"0x10", 0.0f},  {"", 0.0f},      {"abc", 0.0f},     {"-", 0.0f},      {".", 0.0f},
      {"inf", 0.0f},     {"nan", 0.0f},   {"1e-60", 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseCoordinate(c.text), c.value);
  }
}

TEST(ParseCoordinateTest, BeyondSinglePrecisionIsAConversionError) {
  // Values beyond the float maximum throw even when text follows them, while 3.4e38, just below
  // the maximum, still parses.
  for (const char* text : {"1e39", "-1e39", "1000000000000000000000000000000000000000", "1e39abc"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseCoordinate(text), ConversionError);
  }
  EXPECT_EQ(ParseCoordinate("3.4e38"), 3.4e38f);
}

// The relay's distances start from these floats, so they must be the C library's to the bit:
// long mantissas near a rounding tie, tiny and huge exponents, signs and blanks.
TEST(ParseCoordinateTest, GivesTheCLibrarysFloatToTheBit) {
  // The C locale makes '.' the decimal point whatever the environment is, so strtof_l serves as
  // the reference.
  const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  std::mt19937 random(7);
  const auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + random() % 10);
    return s;
  };
  // 16777217 is 2^24 + 1, the first integer a float cannot hold, so it sits on a rounding tie. The
  // other texts reach the subnormal and maximum ends and carry signs and leading blanks.
  std::vector<std::string> texts = {"16777217", "16777217.0000000001", "-0", "-0.0", " +1.5", "\t-2.25",
                                    "1e-45", "7e-46", "1.1754942e-38", "3.4028235e38", "3.40282356e38", "1e-60"};
  // Random texts with an optional sign, 1 to 9 integer digits, up to 24 fraction digits and
  // sometimes an exponent from -50 to 39.
  for (int i = 0; i < 20000; ++i) {
    std::string text = random() % 4 == 0 ? "-" : "";
    text += digits(1 + random() % 9);
    text += '.';
    text += digits(random() % 25);
    if (random() % 3 == 0) {
      text += 'e';
      text += std::to_string(static_cast<int>(random() % 90) - 50);
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const float expected = strtof_l(text.c_str(), nullptr, c);
    // Texts that strtof turns into infinity are skipped, because ParseCoordinate throws on them
    // instead.
    if (std::isinf(expected)) continue;
    const float got = ParseCoordinate(text);
    // memcmp compares the bits, so -0 against +0 counts as a difference. EXPECT_EQ on floats would
    // miss it.
    ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << text << ": " << got << " != " << expected;
  }
  freelocale(c);
}

// ---------------------------------------------------------------------------------------------
// The relay

class RelayTest : public ProtocolFixture {
 protected:
  // Range goes in field 3, latitude in field 5, longitude in field 6 and 0 in field 7. The other
  // fields are fixed fillers.
  static std::string AtcReport(const std::string& cs, const std::string& lat, const std::string& lon,
                               const std::string& range) {
    return "%" + cs + ":f1:f2:" + range + ":f4:" + lat + ":" + lon + ":0";
  }
  // Latitude goes in field 4, longitude in field 5 and "F10" in field 10.
  static std::string PilotReport(const std::string& cs, const std::string& lat, const std::string& lon) {
    return "@N:" + cs + ":7000:1:" + lat + ":" + lon + ":35000:450:0:0:F10";
  }
  // Logs in and then sends one report, so the record has a position and range before the test
  // clears the sent lines.
  Handle Atc(const std::string& cs, const std::string& lat, const std::string& lon, const std::string& range) {
    const Handle h = LoginAtc(cs);
    Send(h, AtcReport(cs, lat, lon, range));
    return h;
  }
  Handle Pilot(const std::string& cs, const std::string& lat, const std::string& lon) {
    const Handle h = LoginPilot(cs);
    Send(h, PilotReport(cs, lat, lon));
    return h;
  }
  // Dereferences Find's result, so the callsign must be logged in.
  const t_avion& PilotRecord(const std::string& cs) const { return state.avions[*state.avions.Find(cs)]; }
  const t_atc& AtcRecord(const std::string& cs) const { return state.atcs[*state.atcs.Find(cs)]; }
};

TEST_F(RelayTest, DistanceMustBeStrictlyBelowTwiceTheRange) {
  // 60 nm apart: 60 < 2 x 30 is false, 60 < 2 x 31 is true, in both directions.
  const Handle r30 = Atc("R30", "48", "2", "30");
  const Handle r31 = Atc("R31", "48", "2", "31");
  const Handle pilot = Pilot("AFR1", "49", "2");
  facility.ClearSent();

  // Each receiving controller's own range decides, so only R31 gets the pilot's report.
  Send(pilot, PilotReport("AFR1", "49", "2"));
  EXPECT_EQ(LinesTo(r30), Lines{});
  EXPECT_EQ(LinesTo(r31), Lines{PilotReport("AFR1", "49", "2")});

  // For controller reports the reporter's range decides, so the pilot hears R31 but not R30.
  Send(r30, AtcReport("R30", "48", "2", "30"));
  Send(r31, AtcReport("R31", "48", "2", "31"));
  EXPECT_EQ(LinesTo(pilot), Lines{AtcReport("R31", "48", "2", "31")});
}

TEST_F(RelayTest, BetweenControllersEachDirectionUsesTheReportersRange) {
  // 0.832 degrees of longitude on the equator rounds to 50 nm. A's 2 × 100 = 200 reaches B, but
  // B's 2 × 10 = 20 does not reach A.
  ASSERT_EQ(DistanceNm(0, 0, 0, 0.832f), 50);
  const Handle a = Atc("A", "0", "0", "100");
  const Handle b = Atc("B", "0", "0.832", "10");
  facility.ClearSent();
  Send(a, AtcReport("A", "0", "0", "100"));
  Send(b, AtcReport("B", "0", "0.832", "10"));
  EXPECT_EQ(LinesTo(b), Lines{AtcReport("A", "0", "0", "100")});
  EXPECT_EQ(LinesTo(a), Lines{});
}

TEST_F(RelayTest, ZeroOrNegativeRangeRelaysNothingEvenAtDistanceZero) {
  const Handle fresh = LoginAtc("FRESH");  // range 0 and position 0, 0 until its first report
  const Handle negative = Atc("NEG", "0", "0", "-5");
  const Handle pilot = Pilot("AFR1", "0", "0");
  facility.ClearSent();
  Send(pilot, PilotReport("AFR1", "0", "0"));
  Send(negative, AtcReport("NEG", "0", "0", "-5"));
  Send(fresh, AtcReport("FRESH", "0", "0", "0"));
  // At distance 0, 0 < 2 × 0 and 0 < 2 × -5 are both false, so not a single line is sent to
  // anyone.
  EXPECT_TRUE(facility.sent().empty());
}

TEST_F(RelayTest, TwiceAHugeRangeDoesNotOverflow) {
  // Twice 2147483647, and twice 1073741824 = 2^31, both exceed int32. The pilot at longitude 180
  // is 10817 nm away, and a 32-bit doubling would wrap to a negative reach.
  const Handle max = Atc("MAX", "0", "0", "2147483647");
  const Handle big = Atc("BIG", "0", "0", "1073741824");
  const Handle pilot = Pilot("AFR1", "0", "180");
  facility.ClearSent();
  Send(pilot, PilotReport("AFR1", "0", "180"));
  EXPECT_EQ(LinesTo(max), Lines{PilotReport("AFR1", "0", "180")});
  EXPECT_EQ(LinesTo(big), Lines{PilotReport("AFR1", "0", "180")});
  facility.ClearSent();
  Send(max, AtcReport("MAX", "0", "0", "2147483647"));
  Send(big, AtcReport("BIG", "0", "0", "1073741824"));
  EXPECT_EQ(LinesTo(pilot),
            (Lines{AtcReport("MAX", "0", "0", "2147483647"), AtcReport("BIG", "0", "0", "1073741824")}));
  // Each huge controller reaches the other, because each report uses the reporter's range.
  EXPECT_EQ(LinesTo(big), Lines{AtcReport("MAX", "0", "0", "2147483647")});
  EXPECT_EQ(LinesTo(max), Lines{AtcReport("BIG", "0", "0", "1073741824")});
}

TEST_F(RelayTest, ReportsReachOnlyOtherActiveStationsOfTheRightKind) {
  const Handle p1 = Pilot("P1", "49", "2");
  const Handle p2 = Pilot("P2", "49", "2");
  Pilot("PIDLE", "49", "2");
  const Handle c1 = Atc("C1", "49", "2", "100");
  const Handle c2 = Atc("C2", "49", "2", "100");
  Atc("CIDLE", "49", "2", "100");
  // Made inactive while their connections stay open, so a line sent to them would show.
  state.avions[*state.avions.Find("PIDLE")].active = false;
  state.atcs[*state.atcs.Find("CIDLE")].active = false;
  facility.ClearSent();

  Send(p1, PilotReport("P1", "49", "2"));
  // A pilot report reaches only the active controllers. Neither the other pilot nor the inactive
  // controller gets it, and the controllers are listed in login order.
  EXPECT_EQ(facility.sent(), (std::vector<FakeFacility::Sent>{{c1, PilotReport("P1", "49", "2")},
                                                              {c2, PilotReport("P1", "49", "2")}}));

  facility.ClearSent();
  Send(c1, AtcReport("C1", "49", "2", "100"));
  // A controller report reaches the active pilots and the other active controllers, but not its
  // sender or any inactive station.
  const std::vector<FakeFacility::Sent> expected = {
      {p1, AtcReport("C1", "49", "2", "100")},
      {p2, AtcReport("C1", "49", "2", "100")},
      {c2, AtcReport("C1", "49", "2", "100")},
  };
  EXPECT_EQ(facility.sent(), expected);
}

TEST_F(RelayTest, ReportForAnotherConnectionsStationIsIgnored) {
  const Handle p1 = Pilot("P1", "49", "2");
  const Handle p2 = Pilot("P2", "49", "2");
  const Handle c1 = Atc("C1", "49", "2", "100");
  const Handle c2 = Atc("C2", "49", "2", "100");
  const Handle stranger = facility.Connect();
  clock.Advance(std::chrono::seconds(10));
  facility.ClearSent();
  const std::size_t logSize = LogLines().size();

  // Each report names a callsign that the sending connection does not hold. The cases cover
  // another station's connection, a connection that never logged in, a callsign differing only in
  // case, an unknown callsign, and a callsign of the other kind.
  const struct {
    Handle from;
    std::string line;
  } cases[] = {
      {p2, PilotReport("P1", "10", "10")},      {stranger, PilotReport("P1", "10", "10")},
      {p1, PilotReport("p1", "10", "10")},      {p1, PilotReport("NOBODY", "10", "10")},
      {c2, AtcReport("C1", "10", "10", "500")}, {stranger, AtcReport("C1", "10", "10", "500")},
      {p1, AtcReport("P1", "10", "10", "500")}, {c1, PilotReport("C1", "10", "10")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Send(c.from, c.line);
    EXPECT_TRUE(facility.sent().empty());
  }
  // These are dropped silently: no packet error is logged for them.
  EXPECT_EQ(LogLines().size(), logSize);
  EXPECT_EQ(PilotRecord("P1").latitude, 49.0f);
  // lastSeen keeps the login report's time, ten seconds earlier.
  EXPECT_EQ(state.TimeText(PilotRecord("P1").lastSeen), "09:30:05");
  EXPECT_EQ(AtcRecord("C1").latitude, 49.0f);
  EXPECT_EQ(AtcRecord("C1").range, 100);
  EXPECT_EQ(state.TimeText(AtcRecord("C1").lastSeen), "09:30:05");
}

TEST_F(RelayTest, InactiveRecordStillHeldByTheSenderIsUpdatedAndRelayed) {
  const Handle atc = Atc("C1", "49", "2", "100");
  const Handle pilot = Pilot("P1", "0", "0");
  state.avions[*state.avions.Find("P1")].active = false;
  facility.ClearSent();
  Send(pilot, PilotReport("P1", "49", "2"));
  // The sender still holds the inactive record, so it is updated and relayed, and it stays
  // inactive.
  EXPECT_EQ(LinesTo(atc), Lines{PilotReport("P1", "49", "2")});
  EXPECT_EQ(PilotRecord("P1").latitude, 49.0f);
  EXPECT_FALSE(PilotRecord("P1").active);
}

TEST_F(RelayTest, PilotReportIsStoredAndRelayedAsReceived) {
  const Handle atc = Atc("C1", "48.85", "-2.5", "1");
  const Handle pilot = ConnectAndSend("#APAFR1:SERVER:KEL-MORANT:pilotpw:i1:i2:i3", "10.0.0.4");
  clock.Advance(std::chrono::seconds(10));
  facility.ClearSent();
  // Empty fields and an extra field after field 10 are accepted, and the line is relayed byte for
  // byte as received.
  const std::string report = "@Y:AFR1::x:48.85:-2.5:::::F10:extra";
  Send(pilot, report);
  EXPECT_EQ(LinesTo(atc), Lines{report});

  const t_avion& p = PilotRecord("AFR1");
  EXPECT_EQ(p.posField2, "");
  EXPECT_EQ(p.latitude, 48.85f);
  EXPECT_EQ(p.longitude, -2.5f);
  EXPECT_EQ(p.posField10, "F10");
  EXPECT_EQ(state.TimeText(p.lastSeen), "09:30:15");
  // connectTime comes from the login and lastSeen from this report, ten seconds later.
  EXPECT_EQ(state.TimeText(p.connectTime), "09:30:05");
  EXPECT_EQ(p.address, "10.0.0.4");
  EXPECT_TRUE(p.active);
}

TEST_F(RelayTest, ControllerReportIsStoredAndRelayedAsReceived) {
  const Handle pilot = Pilot("AFR1", "48.5", "2.25");
  const Handle atc = LoginAtc("C1");
  clock.Advance(std::chrono::seconds(10));
  facility.ClearSent();
  // Field 3 "$1E" is stored as range 30, as the checks below show. Field 7 is -7, and the extra
  // field is relayed but not stored.
  const std::string report = "%C1:p1:p2:$1E:p4:48.5:2.25:-7::extra";
  Send(atc, report);
  EXPECT_EQ(LinesTo(pilot), Lines{report});
  const t_atc& a = AtcRecord("C1");
  EXPECT_EQ(a.posField1, "p1");
  EXPECT_EQ(a.posField2, "p2");
  EXPECT_EQ(a.range, 30);
  EXPECT_EQ(a.posField4, "p4");
  EXPECT_EQ(a.latitude, 48.5f);
  EXPECT_EQ(a.longitude, 2.25f);
  EXPECT_EQ(a.posField7, -7);
  EXPECT_EQ(state.TimeText(a.lastSeen), "09:30:15");
  EXPECT_EQ(state.TimeText(a.connectTime), "09:30:05");
}

TEST_F(RelayTest, EmptyControllerCallsignReportsLikeAnyOther) {
  const Handle pilot = Pilot("AFR1", "49", "2");
  // A controller logs in with an empty callsign, and its record is then found under "".
  const Handle atc = ConnectAndSend("#AA:KEL-MORANT:x:y:pilotpw");
  facility.ClearSent();
  Send(atc, AtcReport("", "49", "2", "10"));
  EXPECT_EQ(LinesTo(pilot), Lines{AtcReport("", "49", "2", "10")});
  EXPECT_EQ(AtcRecord("").range, 10);
}

TEST_F(RelayTest, CoordinatesThatAreNotWholeNumbersStillStoreAndRelay) {
  const Handle atc = Atc("C1", "0", "2", "1");
  const Handle pilot = LoginPilot("AFR1");
  facility.ClearSent();
  // "abc" reads as 0 and "2,5" as 2, the longest leading number. The raw line is still relayed
  // unchanged.
  Send(pilot, "@N:AFR1:7000:1:abc:2,5:35000:450:0:0:F10");
  EXPECT_EQ(LinesTo(atc), Lines{"@N:AFR1:7000:1:abc:2,5:35000:450:0:0:F10"});
  EXPECT_EQ(PilotRecord("AFR1").latitude, 0.0f);
  EXPECT_EQ(PilotRecord("AFR1").longitude, 2.0f);
  EXPECT_EQ(PilotRecord("AFR1").posField10, "F10");
}

// A conversion error keeps what was stored before the failing field, and relays nothing.

TEST_F(RelayTest, ControllerRangeNotANumberKeepsOnlyFields1And2) {
  const Handle pilot = Pilot("AFR1", "10", "10");
  const Handle atc = Atc("C1", "10", "10", "100");
  clock.Advance(std::chrono::seconds(10));
  facility.ClearSent();
  // The range "abc" fails to convert after fields 1 and 2 were stored, so field 4, the position
  // and field 7 keep their values from before. The packet error line quotes the packet after the
  // handle and address.
  Send(atc, "%C1:n1:n2:abc:n4:10.5:10.5:5");
  EXPECT_EQ(LogLines().back(),
            "09:30:15: erreur paquet  " + std::to_string(atc) + ":10.0.0.2:%C1:n1:n2:abc:n4:10.5:10.5:5");
  EXPECT_TRUE(LinesTo(pilot).empty());
  const t_atc& a = AtcRecord("C1");
  EXPECT_EQ(a.posField1, "n1");
  EXPECT_EQ(a.posField2, "n2");
  EXPECT_EQ(a.range, 100);
  EXPECT_EQ(a.posField4, "f4");
  EXPECT_EQ(a.latitude, 10.0f);
  EXPECT_EQ(a.posField7, 0);
  EXPECT_EQ(state.TimeText(a.lastSeen), "09:30:05");
}

TEST_F(RelayTest, ControllerField7NotANumberKeepsPositionButNotLastSeen) {
  const Handle pilot = Pilot("AFR1", "10", "11");
  const Handle atc = Atc("C1", "0", "0", "1");
  clock.Advance(std::chrono::seconds(10));
  facility.ClearSent();
  // Field 7 "7 " fails because of its trailing blank, after fields up to the longitude were
  // already stored. lastSeen is not updated and nothing is relayed.
  Send(atc, "%C1:n1:n2:40:n4:10:11:7 ");
  EXPECT_TRUE(LinesTo(pilot).empty());
  const t_atc& a = AtcRecord("C1");
  EXPECT_EQ(a.posField4, "n4");
  EXPECT_EQ(a.range, 40);
  EXPECT_EQ(a.latitude, 10.0f);
  EXPECT_EQ(a.longitude, 11.0f);
  EXPECT_EQ(a.posField7, 0);
  EXPECT_EQ(state.TimeText(a.lastSeen), "09:30:05");
}

TEST_F(RelayTest, PilotCoordinateOutOfRangeKeepsTheEarlierFieldsOnly) {
  const Handle atc = Atc("C1", "10", "10", "100");
  const Handle pilot = Pilot("AFR1", "10", "10");
  clock.Advance(std::chrono::seconds(10));
  facility.ClearSent();

  // Latitude 1e39 exceeds float and throws. Field 2, read before it, is stored anyway.
  Send(pilot, "@N:AFR1:first:1:1e39:11:35000:450:0:0:X");
  EXPECT_EQ(PilotRecord("AFR1").posField2, "first");
  EXPECT_EQ(PilotRecord("AFR1").latitude, 10.0f);

  // This time the latitude is stored and the longitude throws, so field 10 keeps "F10" from the
  // earlier report.
  Send(pilot, "@N:AFR1:second:1:11:-1e39:35000:450:0:0:X");
  const t_avion& p = PilotRecord("AFR1");
  EXPECT_EQ(p.posField2, "second");
  EXPECT_EQ(p.latitude, 11.0f);
  EXPECT_EQ(p.longitude, 10.0f);
  EXPECT_EQ(p.posField10, "F10");
  EXPECT_EQ(state.TimeText(p.lastSeen), "09:30:05");
  EXPECT_TRUE(LinesTo(atc).empty());
  // The newest log line is the packet error for the second report.
  EXPECT_EQ(LogLines().back(), "09:30:15: erreur paquet  " + std::to_string(pilot) +
                                   ":10.0.0.1:@N:AFR1:second:1:11:-1e39:35000:450:0:0:X");
}

}  // namespace
}  // namespace kel::test
