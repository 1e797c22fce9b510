/*
 * Creates a unique folder with mkdtemp, removes its whole tree on destruction, and joins file
 * names onto that path for the helpers.
 */
#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <stdlib.h>

namespace kel::test {

TempDir::TempDir() {
  char pattern[] = "/tmp/kelmorant-test-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so pattern then holds the created path.
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner rights are added first so that a folder a test made read-only can still be removed;
  // errors go to ec and are ignored.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& content) const {
  std::ofstream out(File(name), std::ios::binary);
  out << content;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  // A missing file leaves the stream failed, which yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDir::Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }

std::vector<std::string> TempDir::Names() const {
  std::vector<std::string> names;
  // directory_iterator gives no set order, hence the sort below.
  for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kel::test
