#include "log/OperationsLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "core/Errors.h"
#include "core/TextFile.h"

namespace kel {
namespace {

std::string LostLinesLine(std::size_t count) {
  return std::to_string(count) + " log lines lost: the log file could not be written";
}

void ToStderr(const std::string& text) { std::cerr << "kelmorant: " << text << std::endl; }

}  // namespace

OperationsLog::OperationsLog(std::string appDir, std::size_t maxPendingBytes)
    : appDir_(std::move(appDir)), maxPendingBytes_(maxPendingBytes), notice_(ToStderr) {}

OperationsLog::~OperationsLog() { CloseCurrent(); }

void OperationsLog::Append(std::string line) {
  if (!begun_) return Keep(std::move(line));
  if (failing_) {
    Keep(std::move(line));
    return Repair();
  }
  if (!WriteLine(line)) Keep(std::move(line));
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
  if (OpenCurrent()) WritePending();
}

std::string OperationsLog::CurrentPath() const {
  return JoinPath(appDir_, baseName_ + std::to_string(logSequence_) + ".txt");
}

void OperationsLog::RotateLog(const std::vector<std::string>& header) {
  Finish();
  ++logSequence_;
  NextFreeSequence();
  OpenCurrent();
  for (const std::string& line : header) Append(line);
}

void OperationsLog::WriteFinal() { Finish(); }

// A file whose lines are all written is only closed; waiting lines are written first, at once,
// and a failure leaves everything as it was for the next attempt on the same file.
void OperationsLog::Finish() {
  if ((!pending_.empty() || lostUnreported_ != 0) && !WritePending()) {
    throw FileError("cannot write " + CurrentPath() + ": " + std::strerror(lastError_));
  }
  CloseCurrent();
}

// One line and its CR LF in one system call; a write cut short leaves a partial line, which
// WritePending cuts back before it writes anything else.
bool OperationsLog::WriteLine(const std::string& line) {
  if (fd_ < 0 && !OpenCurrent()) return false;
  scratch_.assign(line);
  scratch_ += "\r\n";
  std::size_t done = 0;
  while (done < scratch_.size()) {
    const ssize_t n = ::pwrite(fd_, scratch_.data() + done, scratch_.size() - done, fileSize_ + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      FileFailed(n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  fileSize_ += static_cast<off_t>(done);
  return true;
}

// Writes what waits, oldest first, after the count of what the cap dropped; true when nothing waits.
bool OperationsLog::WritePending() {
  if (fd_ < 0 && !OpenCurrent()) return false;
  if (::ftruncate(fd_, fileSize_) != 0) {
    FileFailed(errno);
    return false;
  }
  if (lostUnreported_ != 0) {
    if (!WriteLine(LostLinesLine(lostUnreported_))) return false;
    lostUnreported_ = 0;
  }
  while (!pending_.empty()) {
    if (!WriteLine(pending_.front())) return false;
    pendingBytes_ -= pending_.front().size() + 2;
    pending_.pop_front();
  }
  if (failing_) {
    failing_ = false;
    toldDropping_ = false;
    notice_("the log file " + CurrentPath() + " is written again");
  }
  return true;
}

void OperationsLog::Keep(std::string line) {
  pendingBytes_ += line.size() + 2;
  pending_.push_back(std::move(line));
  while (pendingBytes_ > maxPendingBytes_ && !pending_.empty()) {
    pendingBytes_ -= pending_.front().size() + 2;
    pending_.pop_front();
    ++lostUnreported_;
    ++lostTotal_;
    if (!toldDropping_) {
      toldDropping_ = true;
      notice_("more than " + std::to_string(maxPendingBytes_ >> 20) +
              " MiB of log lines wait for the disk: the oldest are dropped");
    }
  }
}

// While the file fails, it is retried at most once a second, so a dead disk costs nothing per line.
void OperationsLog::Repair() {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastRepair_ < std::chrono::seconds(1)) return;
  lastRepair_ = now;
  WritePending();
}

void OperationsLog::FileFailed(int error) {
  lastError_ = error;
  ++writeFailures_;
  if (failing_) return;
  failing_ = true;
  lastRepair_ = std::chrono::steady_clock::now();
  notice_("cannot write the log file " + CurrentPath() + ": " + std::strerror(error) +
          "; its lines wait in memory until it can be written");
}

void OperationsLog::NextFreeSequence() {
  while (FileExists(CurrentPath())) ++logSequence_;
}

bool OperationsLog::OpenCurrent() {
  CloseCurrent();
  fd_ = ::open(CurrentPath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    FileFailed(errno);
    return false;
  }
  // Normally a new file; one reopened after its directory came back keeps what it holds.
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  fileSize_ = end < 0 ? 0 : end;
  return true;
}

void OperationsLog::CloseCurrent() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace kel
