#pragma once

#include <stdlib.h>

#include <string>

/// A folder for the files a fuzz target writes, made once per process. Memory-backed when the
/// machine has it: every save syncs to disk, which would otherwise dominate the run.
inline const std::string& FuzzFolder() {
  static const std::string folder = [] {
    char pattern[] = "/dev/shm/kelmorant-fuzz-XXXXXX";
    char fallback[] = "/tmp/kelmorant-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return std::string(::mkdtemp(fallback));
    return std::string(pattern);
  }();
  return folder;
}
