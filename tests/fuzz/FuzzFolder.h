#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

/// A folder for the files a fuzz target writes, made once per process and removed at its exit.
/// Memory-backed when the machine has it: every save syncs to disk, which would otherwise
/// dominate the run.
inline const std::string& FuzzFolder() {
  // Never destroyed, so the exit handler can still read it.
  static const std::string* folder = [] {
    char pattern[] = "/dev/shm/kelmorant-fuzz-XXXXXX";
    char fallback[] = "/tmp/kelmorant-fuzz-XXXXXX";
    auto* made = new std::string(::mkdtemp(pattern) != nullptr ? pattern : ::mkdtemp(fallback));
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(FuzzFolder(), ignored);
    });
    return made;
  }();
  return *folder;
}

/// Empties the folder, so every input starts from the same files: numbered log files left by
/// earlier inputs would make each start look further for a free name.
inline void ClearFuzzFolder() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(FuzzFolder(), ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}
