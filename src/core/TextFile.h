#pragma once

#include <string>
#include <vector>

namespace kel {

/// Replaces the file at `path` atomically with the lines, each ended by CR LF; throws FileError.
/// A failure leaves the previous file as it was.
void WriteLinesToFile(const std::vector<std::string>& lines, const std::string& path);

/// Whether a file exists at the path.
bool FileExists(const std::string& path);

/// `dir` + "/" + `name`.
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace kel
