#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace kel {

/// The operations log: every line is written through to the current numbered file as it comes.
/// Only what has not reached the file yet stays in memory (lines logged before the file is named,
/// and lines a failing disk refused), and that is capped, so no client can grow the server's memory
/// through the log.
class OperationsLog {
 public:
  /// What may wait in memory for a disk that refuses writes.
  static constexpr std::size_t kDefaultMaxPendingBytes = 64u << 20;

  explicit OperationsLog(std::string appDir, std::size_t maxPendingBytes = kDefaultMaxPendingBytes);
  ~OperationsLog();
  OperationsLog(const OperationsLog&) = delete;
  OperationsLog& operator=(const OperationsLog&) = delete;

  /// Appends a finished line; it cannot fail. A line the file refuses waits in memory and is written,
  /// in order, once the file takes writes again; past the cap the oldest waiting lines are dropped
  /// and one line in the file says how many.
  void Append(std::string line);

  /// Names the files "log_" + the start date text without "/" + "_" + n + ".txt"; the sequence
  /// starts at the first n whose file does not exist, so no earlier run's log is overwritten.
  void Begin(const std::string& startDateText);
  bool Begun() const { return begun_; }

  /// Finishes the current file, then starts the next one with `header`. Throws FileError when
  /// waiting lines cannot be written; then the sequence stays, and the next rotation finishes the
  /// same file with them.
  void RotateLog(const std::vector<std::string>& header);

  /// The rotation at shutdown: finishes the current file and starts no new one. Throws FileError.
  void WriteFinal();

  /// The lines that are not in the file yet, oldest first.
  const std::deque<std::string>& PendingLines() const { return pending_; }
  /// How many lines the cap has dropped since the log began.
  std::size_t LostLines() const { return lostTotal_; }
  /// How many writes or opens of the log file have failed since start.
  std::uint64_t WriteFailures() const { return writeFailures_; }
  int logSequence() const { return logSequence_; }
  /// The path of the file the current lines go to.
  std::string CurrentPath() const;

  /// Where the operator is told that the file fails, that lines are dropped and that it recovered;
  /// stderr unless set. Called at most a few times per outage, never per line.
  void SetOperatorNotice(std::function<void(const std::string&)> notice) { notice_ = std::move(notice); }

 private:
  bool WriteLine(const std::string& line);
  bool WritePending();
  void Keep(std::string line);
  void Repair();
  void Finish();
  void FileFailed(int error);
  void NextFreeSequence();
  bool OpenCurrent();
  void CloseCurrent();

  std::string appDir_;
  std::size_t maxPendingBytes_;
  std::string baseName_;
  int logSequence_ = 1;
  bool begun_ = false;

  int fd_ = -1;
  /// The bytes of whole lines in the current file; a write cut short is cut back to this.
  off_t fileSize_ = 0;
  std::string scratch_;
  std::deque<std::string> pending_;
  std::size_t pendingBytes_ = 0;
  std::size_t lostUnreported_ = 0;
  std::size_t lostTotal_ = 0;
  bool failing_ = false;
  std::uint64_t writeFailures_ = 0;
  bool toldDropping_ = false;
  int lastError_ = 0;
  std::chrono::steady_clock::time_point lastRepair_{};
  std::function<void(const std::string&)> notice_;
};

}  // namespace kel
