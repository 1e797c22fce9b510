#include "log/OperationsLog.h"

#include "core/TextFile.h"

namespace kel {

OperationsLog::OperationsLog(std::string appDir) : appDir_(std::move(appDir)) {}

OperationsLog::~OperationsLog() { CloseCurrent(); }

void OperationsLog::Append(std::string line) {
  logLines_.push_back(std::move(line));
  if (!begun_) return;
  if (file_ == nullptr || fileBroken_) return Repair();
  const std::string& last = logLines_.back();
  if (std::fwrite(last.data(), 1, last.size(), file_) != last.size() || std::fwrite("\r\n", 1, 2, file_) != 2 ||
      std::fflush(file_) != 0) {
    fileBroken_ = true;
  }
}

void OperationsLog::Begin(const std::string& startDateText) {
  baseName_ = "log_";
  for (char c : startDateText) {
    if (c != '/') baseName_ += c;
  }
  baseName_ += '_';
  logSequence_ = 1;
  NextFreeSequence();
  begun_ = true;
  // Lines logged before the name was known go to the file now.
  fileBroken_ = true;
  try {
    WriteLinesToFile(logLines_, CurrentPath());
    fileBroken_ = false;
  } catch (const std::exception&) {
  }
  OpenCurrent();
}

std::string OperationsLog::CurrentPath() const {
  return JoinPath(appDir_, baseName_ + std::to_string(logSequence_) + ".txt");
}

void OperationsLog::RotateLog(const std::vector<std::string>& header) {
  WriteFinal();
  logLines_.clear();
  ++logSequence_;
  NextFreeSequence();
  fileBroken_ = false;
  OpenCurrent();
  for (const std::string& line : header) Append(line);
}

// The whole file is written again from memory, so whatever the write-through missed is in it.
void OperationsLog::WriteFinal() {
  CloseCurrent();
  try {
    WriteLinesToFile(logLines_, CurrentPath());
  } catch (...) {
    fileBroken_ = true;
    throw;
  }
}

// After a failed write (a full disk, say) the file is rewritten whole, at most once a second,
// so that it catches up as soon as the disk allows and never costs more than that meanwhile.
void OperationsLog::Repair() {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastRepair_ < std::chrono::seconds(1)) return;
  lastRepair_ = now;
  CloseCurrent();
  try {
    WriteLinesToFile(logLines_, CurrentPath());
  } catch (const std::exception&) {
    return;
  }
  fileBroken_ = false;
  OpenCurrent();
}

void OperationsLog::NextFreeSequence() {
  while (FileExists(CurrentPath())) ++logSequence_;
}

void OperationsLog::OpenCurrent() {
  CloseCurrent();
  file_ = std::fopen(CurrentPath().c_str(), "ab");
  if (file_ == nullptr) fileBroken_ = true;
}

void OperationsLog::CloseCurrent() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace kel
