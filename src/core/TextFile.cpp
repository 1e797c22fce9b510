/*
 * Writes a text file by building the whole content in memory, writing it to a sibling
 * "<path>.tmp", flushing it, and renaming it over the target, so readers see either the old file
 * or the new one. Each failure after the temporary file is created removes it before throwing
 * FileError with the system's error text.
 */
#include "core/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/Errors.h"

namespace kel {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw FileError(what + " " + path + ": " + std::strerror(error));
}

// Loops because write may store fewer bytes than asked; an interrupted call is retried, and a
// zero-byte write counts as failure so the loop cannot spin.
bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // Keeps the trailing slash, so "/a" yields "/" rather than an empty name; a bare file name uses
  // the current directory.
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

}  // namespace

void WriteLinesToFile(const std::vector<std::string>& lines, const std::string& path) {
  std::string data;
  for (const std::string& line : lines) {
    data += line;
    data += "\r\n";
  }
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot create", temp, errno);
  if (!WriteAll(fd, data) || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    Fail("cannot write", temp, error);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    Fail("cannot replace", path, error);
  }
  // The rename itself must reach the disk, or a crash could bring the old file back.
  const int dir = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  // An empty dir gives the name alone.
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace kel
