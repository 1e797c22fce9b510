/*
 * Checks the operations log through the files it leaves in a temporary directory. Lines appended
 * before Begin are held and then written to the first file that Begin names. RotateLog moves to
 * the next free sequence number and starts that file with the header lines it is given, and
 * WriteFinal ends the run. A lowered file-size limit makes writes fail the way a full disk does.
 * With it, the tests show that refused lines wait in memory in order, that a byte cap drops and
 * counts the oldest ones, and that the operator callback hears of the failure, of dropped lines
 * and of the recovery.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <csignal>
#include <deque>

#include "core/Errors.h"
#include "log/OperationsLog.h"
#include "support/TempDir.h"

namespace kel::test {
namespace {

// Header lines passed to every RotateLog. Each file after the first must open with them, each
// ended by CR LF, ahead of the lines appended after the rotation.
const std::vector<std::string> kHeader = {"Kel-morant_2.81 15/12/2024", "*******************",
                                          "ouvert le 14/12/2024 \xE0 09:30:05", "suite du log ... ", "..."};

TEST(OperationsLog, LinesReachTheFileAsTheyAreAppended) {
  TempDir dir;
  OperationsLog log(dir.path());
  log.Append("before the name is known");
  log.Begin("14/12/2024");
  log.Append("first");
  // The file name is the date with its slashes removed plus sequence 1. The line appended before
  // Begin comes first in the file, and every line ends with CR LF.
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
  // Only the tail of the third file is compared, because it also opens with the header. The 5
  // bytes are "fin" plus CR LF.
  EXPECT_EQ(dir.Read("log_14122024_3.txt").substr(dir.Read("log_14122024_3.txt").size() - 5), "fin\r\n");
  EXPECT_EQ(log.logSequence(), 3);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"log_14122024_1.txt", "log_14122024_2.txt", "log_14122024_3.txt"}));
}

// Sequence numbers skip files that already exist. With 1 and 3 taken, Begin picks 2 and the
// rotation skips 3 to reach 4, leaving both earlier files untouched.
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

// Makes every write past `bytes` into a file fail, as a full disk does, for as long as it lives.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored before the limit drops, so a write past the limit fails with an error
  // instead of the signal's default action ending the process. Only the soft limit changes and the
  // hard limit is kept, so the destructor is allowed to raise it back.
  explicit FileSizeLimit(rlim_t bytes) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit is restored before the handler, so no write sees the lowered limit while the default
  // handler is back in place.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

TEST(OperationsLog, LinesReachTheFileAndLeaveMemory) {
  TempDir dir;
  OperationsLog log(dir.path());
  log.Begin("14/12/2024");
  for (int i = 0; i < 1000; ++i) log.Append(std::string(100, 'x'));
  EXPECT_TRUE(log.PendingLines().empty());
  // 1000 lines of 100 bytes plus CR LF give 102000 bytes. Together with the empty queue, this
  // shows each line was written rather than kept in memory.
  EXPECT_EQ(dir.Read("log_14122024_1.txt").size(), 1000u * 102u);
}

TEST(OperationsLog, LinesARefusingDiskWaitForInOrderAndAFailedRotationKeepsTheNumber) {
  TempDir dir;
  OperationsLog log(dir.path());
  std::vector<std::string> notices;
  log.SetOperatorNotice([&](const std::string& text) { notices.push_back(text); });
  log.Begin("14/12/2024");
  log.Append("period one");
  {
    // Room for part of the next line only: the file gets a partial line that must not stay.
    const FileSizeLimit full(20);
    // "period one" plus CR LF already uses 12 of the 20 bytes, so this line can only be written in
    // part. The final check shows it exactly once and in full.
    log.Append("refused by the disk");
    log.Append("also waiting");
    // Once a line is refused, later lines queue behind it instead of being tried on their own,
    // which keeps the file in append order.
    EXPECT_EQ(log.PendingLines(), (std::deque<std::string>{"refused by the disk", "also waiting"}));
    // A rotation with lines still waiting throws FileError and keeps sequence 1, so the waiting
    // lines still go to file 1.
    EXPECT_THROW(log.RotateLog(kHeader), FileError);
    EXPECT_EQ(log.logSequence(), 1);
  }
  // With the limit lifted, this Append first writes the waiting lines and then its own line, all
  // into file 1.
  log.Append("period two");
  log.RotateLog(kHeader);
  EXPECT_EQ(dir.Read("log_14122024_1.txt"), "period one\r\nrefused by the disk\r\nalso waiting\r\nperiod two\r\n");
  EXPECT_EQ(log.logSequence(), 2);
  EXPECT_TRUE(log.PendingLines().empty());
  // One notice comes at the first failed write and one when writing resumes. Further refused lines
  // add no notices.
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_NE(notices[0].find("cannot write the log file"), std::string::npos) << notices[0];
  EXPECT_NE(notices[1].find("is written again"), std::string::npos) << notices[1];
}

TEST(OperationsLog, PastTheCapTheOldestWaitingLinesAreDroppedAndCounted) {
  TempDir dir;
  // Room for three waiting lines of 9 bytes (with their CR LF).
  OperationsLog log(dir.path(), 30);
  std::vector<std::string> notices;
  log.SetOperatorNotice([&](const std::string& text) { notices.push_back(text); });
  log.Begin("14/12/2024");
  {
    const FileSizeLimit full(0);
    for (int i = 1; i <= 5; ++i) log.Append("line " + std::to_string(i) + "!");
    EXPECT_EQ(log.PendingLines().size(), 3u);
    EXPECT_EQ(log.LostLines(), 2u);
  }
  // WriteFinal writes a count of the dropped lines ahead of the three that survived.
  log.WriteFinal();
  EXPECT_EQ(dir.Read("log_14122024_1.txt"),
            "2 log lines lost: the log file could not be written\r\nline 3!\r\nline 4!\r\nline 5!\r\n");
  // Told once that the file fails, once that lines are dropped, once that it recovered.
  EXPECT_EQ(notices.size(), 3u);
}

TEST(OperationsLog, SeparatorsOtherThanSlashStayInTheName) {
  TempDir dir;
  OperationsLog log(dir.path());
  // Only slashes are removed from the date, so dots stay in the file name.
  log.Begin("14.12.2024");
  log.Append("x");
  EXPECT_TRUE(dir.Exists("log_14.12.2024_1.txt"));
}

}  // namespace
}  // namespace kel::test
