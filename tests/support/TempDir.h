#pragma once

#include <string>
#include <vector>

namespace kel::test {

/// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& content) const;
  /// The file's bytes, or empty when it does not exist.
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  /// The names of the files in the folder, sorted.
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

}  // namespace kel::test
