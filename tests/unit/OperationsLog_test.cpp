#include <gtest/gtest.h>

#include <filesystem>

#include "core/Errors.h"
#include "log/OperationsLog.h"
#include "support/TempDir.h"

namespace kel::test {
namespace {

const std::vector<std::string> kHeader = {"Kel-morant_2.81 15/12/2024", "*******************",
                                          "ouvert le 14/12/2024 \xE0 09:30:05", "suite du log ... ", "..."};

TEST(OperationsLog, LinesReachTheFileAsTheyAreAppended) {
  TempDir dir;
  OperationsLog log(dir.path());
  log.Append("before the name is known");
  log.Begin("14/12/2024");
  log.Append("first");
  EXPECT_EQ(dir.Read("log_14122024_1.txt"), "before the name is known\r\nfirst\r\n");
}

TEST(OperationsLog, RotationNumbersFilesAndStartsWithTheHeader) {
  TempDir dir;
  OperationsLog log(dir.path());
  log.Begin("14/12/2024");
  log.Append("day one");
  log.RotateLog(kHeader);
  log.Append("day two");
  log.RotateLog(kHeader);
  log.Append("fin");
  log.WriteFinal();
  EXPECT_EQ(dir.Read("log_14122024_1.txt"), "day one\r\n");
  EXPECT_EQ(dir.Read("log_14122024_2.txt"),
            "Kel-morant_2.81 15/12/2024\r\n*******************\r\nouvert le 14/12/2024 \xE0 09:30:05\r\n"
            "suite du log ... \r\n...\r\nday two\r\n");
  EXPECT_EQ(dir.Read("log_14122024_3.txt").substr(dir.Read("log_14122024_3.txt").size() - 5), "fin\r\n");
  EXPECT_EQ(log.logSequence(), 3);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"log_14122024_1.txt", "log_14122024_2.txt", "log_14122024_3.txt"}));
}

TEST(OperationsLog, ARunNeverOverwritesAnEarlierRunsFiles) {
  TempDir dir;
  dir.Write("log_14122024_1.txt", "earlier run\r\n");
  dir.Write("log_14122024_3.txt", "earlier run, later file\r\n");
  OperationsLog log(dir.path());
  log.Begin("14/12/2024");
  log.Append("a");
  EXPECT_EQ(log.logSequence(), 2);
  log.RotateLog(kHeader);
  EXPECT_EQ(log.logSequence(), 4);
  EXPECT_EQ(dir.Read("log_14122024_1.txt"), "earlier run\r\n");
  EXPECT_EQ(dir.Read("log_14122024_3.txt"), "earlier run, later file\r\n");
  EXPECT_EQ(dir.Read("log_14122024_2.txt"), "a\r\n");
}

TEST(OperationsLog, AFailedRotationKeepsEveryLineForTheNextFileOfTheSameNumber) {
  TempDir dir;
  OperationsLog log(dir.path());
  log.Begin("14/12/2024");
  log.Append("period one");
  // A directory where the file should be makes the write fail, even for root.
  std::filesystem::remove(dir.File("log_14122024_1.txt"));
  std::filesystem::create_directory(dir.File("log_14122024_1.txt"));
  EXPECT_THROW(log.RotateLog(kHeader), FileError);
  EXPECT_EQ(log.logSequence(), 1);
  EXPECT_EQ(log.logLines(), std::vector<std::string>{"period one"});
  log.Append("period two");
  std::filesystem::remove(dir.File("log_14122024_1.txt"));
  log.RotateLog(kHeader);
  EXPECT_EQ(dir.Read("log_14122024_1.txt"), "period one\r\nperiod two\r\n");
  EXPECT_EQ(log.logSequence(), 2);
}

TEST(OperationsLog, SeparatorsOtherThanSlashStayInTheName) {
  TempDir dir;
  OperationsLog log(dir.path());
  log.Begin("14.12.2024");
  log.Append("x");
  EXPECT_TRUE(dir.Exists("log_14.12.2024_1.txt"));
}

}  // namespace
}  // namespace kel::test
