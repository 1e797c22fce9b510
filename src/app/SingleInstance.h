#pragma once

#include <string>

namespace kel {

/// A machine-wide guard held for the life of the process. The system releases it when the
/// process dies, however it dies, so a crash never leaves a stale lock behind.
class SingleInstance {
 public:
  explicit SingleInstance(const std::string& name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  /// False when another process already holds a guard of this name.
  bool Acquired() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace kel
