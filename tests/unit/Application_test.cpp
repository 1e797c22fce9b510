/*
 * Tests the application's start-up, shutdown and log rotation, using a recording window, a fake
 * clock and a temp folder holding server.ini. ApplicationTest::Start writes the ini, builds the
 * application, attaches the window and then runs FormCreate, so the caption and any error reach
 * shown. FailingStartTest runs the same path with ini texts that stop start-up. It checks the
 * caption, one error naming the bad value, that no port was opened, and that the log holds no
 * lines.
 */
#include <gtest/gtest.h>

#include "app/Application.h"
#include "support/FakeClock.h"
#include "support/ProtocolFixture.h"
#include "support/TempDir.h"

namespace kel::test {
namespace {

// Turns each window call into a tagged string, so a test compares the whole sequence of calls.
class RecordingWindow final : public Window {
 public:
  explicit RecordingWindow(std::vector<std::string>& shown) : shown_(shown) {}
  void SetCaption(const std::string& text) override { shown_.push_back("caption " + text); }
  void SetListenText(const std::string& text) override { shown_.push_back("label1 " + text); }
  void SetZuluText(const std::string& text) override { shown_.push_back("zulu " + text); }
  void ShowError(const std::string& text) override { shown_.push_back("error " + text); }
  void ProcessEvents() override {}
  bool HasWindow() const override { return false; }

 private:
  // The vector belongs to the fixture and must outlive the window.
  std::vector<std::string>& shown_;
};

class ApplicationTest : public ::testing::Test {
 protected:
  void Start(const std::string& ini) {
    dir.Write("server.ini", ini);
    app = std::make_unique<Application>(dir.path(), clock, DateTimeFormat{});
    app->SetWindow(std::make_unique<RecordingWindow>(shown));
    started = app->FormCreate();
  }

  TempDir dir;
  // The same moment as FakeClock's default, written out so the dates in the expected log lines can
  // be traced here.
  FakeClock clock{EncodeDate(2024, 12, 14) + EncodeTime(9, 30, 5)};
  std::vector<std::string> shown;
  std::unique_ptr<Application> app;
  bool started = false;
};

// The Client value keeps its quotes and punctuation and loses only its trailing space; port 0 asks
// the system for any free port; avion=600 is seconds, stored as 600 / 86400 days.
const char kGoodIni[] =
    "[Password]\r\nClient=a,b;\"c\" \r\nADMIN=adm\r\n[connect]\r\nport=0\r\n[inactiv]\r\navion=600\r\n";

TEST_F(ApplicationTest, StartUpReadsTheSettingsListensAndWritesTheStartLines) {
  Start(kGoodIni);
  ASSERT_TRUE(started);
  const ServerState& state = app->state();
  EXPECT_EQ(state.clientPassword, "a,b;\"c\"");
  EXPECT_EQ(state.adminPassword, "adm");
  EXPECT_FALSE(state.meteoPassword.has_value());
  EXPECT_FLOAT_EQ(state.inactivityDays, 600.0f / 86400.0f);
  // With port 0 the system chose the port, so only a nonzero value is checked.
  EXPECT_NE(app->tcp().Port(), 0);
  EXPECT_EQ(shown, (std::vector<std::string>{"caption Kel-morant_2.81",
                                              "label1 listen:" + std::to_string(app->tcp().Port())}));
  EXPECT_EQ(LinesSinceRotation(state.log),
            (std::vector<std::string>{"Kel-morant_2.81 14/12/2024", "*******************",
                                      "ouvert le 14/12/2024 \xE0 09:30:05"}));
}

TEST_F(ApplicationTest, ShutdownClosesTheLogWithTheClosingLine) {
  Start(kGoodIni);
  ASSERT_TRUE(started);
  // 90 minutes after 09:30:05 gives the closing time 11:00:05.
  clock.Advance(std::chrono::minutes(90));
  ASSERT_TRUE(app->FormClose());
  EXPECT_EQ(app->tcp().Port(), 0);
  // The file is named from the start day with sequence 1.
  EXPECT_EQ(dir.Read("log_14122024_1.txt"),
            "Kel-morant_2.81 14/12/2024\r\n*******************\r\nouvert le 14/12/2024 \xE0 09:30:05\r\n"
            "ferm\xE9 le 14/12/2024 \xE0 11:00:05\r\n");
}

TEST_F(ApplicationTest, RotationHeaderCarriesTodayAndTheStartOfTheServer) {
  Start(kGoodIni);
  ASSERT_TRUE(started);
  // A day later, so the new header reads 15/12 while the "ouvert" line keeps the server's start.
  clock.Advance(std::chrono::hours(24));
  app->state().RotateLog();
  EXPECT_EQ(LinesSinceRotation(app->state().log),
            (std::vector<std::string>{"Kel-morant_2.81 15/12/2024", "*******************",
                                      "ouvert le 14/12/2024 \xE0 09:30:05", "suite du log ... ", "..."}));
  // The rotation moved the sequence from 1 to 2.
  EXPECT_EQ(app->state().log.logSequence(), 2);
}

struct FailingStart {
  const char* name;
  std::string ini;
  std::string errorPart;
  // Lets gtest print a case by its name.
  friend void PrintTo(const FailingStart& c, std::ostream* os) { *os << c.name; }
};

class FailingStartTest : public ApplicationTest, public ::testing::WithParamInterface<FailingStart> {};

TEST_P(FailingStartTest, StopsAtTheFailingStepAndShowsWhy) {
  Start(GetParam().ini);
  EXPECT_FALSE(started);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], "caption Kel-morant_2.81");
  // rfind from position 0 checks only the prefix.
  EXPECT_EQ(shown[1].rfind("error ", 0), 0u);
  EXPECT_NE(shown[1].find(GetParam().errorPart), std::string::npos) << shown[1];
  EXPECT_EQ(app->tcp().Port(), 0);
  // A failed start writes no start lines.
  EXPECT_TRUE(LinesSinceRotation(app->state().log).empty());
  // The shutdown still writes a log, named after the day it happens.
  EXPECT_TRUE(app->FormClose());
  EXPECT_NE(dir.Read("log_14122024_1.txt").find("ferm\xE9 le "), std::string::npos);
}

// Each case is named after its name field; errorPart is the quoted bad value, which is '' where
// the setting is missing or empty.
INSTANTIATE_TEST_SUITE_P(
    Settings, FailingStartTest,
    ::testing::Values(FailingStart{"AvionNotANumber", "[connect]\nport=0\n[inactiv]\navion=abc\n", "'abc'"},
                      FailingStart{"AvionAbsent", "[connect]\nport=0\n", "''"},
                      FailingStart{"PortEmpty", "[connect]\nport=\n[inactiv]\navion=600\n", "''"},
                      FailingStart{"PortOutOfRange", "[connect]\nport=70000\n[inactiv]\navion=600\n", "'70000'"},
                      FailingStart{"NoIniFile", "", "''"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kel::test
