#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace kel {

/// The operations log: lines held in memory until rotation and written through to the current
/// numbered file as they come, so a crash loses at most the line being written.
class OperationsLog {
 public:
  explicit OperationsLog(std::string appDir);
  ~OperationsLog();
  OperationsLog(const OperationsLog&) = delete;
  OperationsLog& operator=(const OperationsLog&) = delete;

  /// Appends a finished line; it cannot fail (a failed write-through is repaired at rotation).
  void Append(std::string line);

  /// Names the files "log_" + the start date text without "/" + "_" + n + ".txt"; the sequence
  /// starts at the first n whose file does not exist, so no earlier run's log is overwritten.
  void Begin(const std::string& startDateText);
  bool Begun() const { return begun_; }

  /// Writes every line to the current file, then starts a new in-memory log with `header`.
  /// Throws FileError and then keeps everything for the next rotation, which reuses the name.
  void RotateLog(const std::vector<std::string>& header);

  /// The rotation at shutdown: writes every line to the current file and starts no new one.
  void WriteFinal();

  const std::vector<std::string>& logLines() const { return logLines_; }
  int logSequence() const { return logSequence_; }
  /// The path of the file the current lines go to.
  std::string CurrentPath() const;

 private:
  void NextFreeSequence();
  void Repair();
  void OpenCurrent();
  void CloseCurrent();

  std::string appDir_;
  std::string baseName_;
  std::vector<std::string> logLines_;
  int logSequence_ = 1;
  bool begun_ = false;
  std::FILE* file_ = nullptr;
  bool fileBroken_ = false;
  std::chrono::steady_clock::time_point lastRepair_{};
};

}  // namespace kel
