#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

/// A read-only INI file: sections and keys match without regard to case, values come byte for byte.
class IniFile {
 public:
  /// Parses the text of an INI file.
  static IniFile Parse(std::string_view text);
  /// Reads the file; a file that cannot be read gives an empty IniFile (every key absent).
  static IniFile Load(const std::string& path);

  /// The value of the first matching key in the first matching section, or nothing when absent.
  std::optional<std::string> Read(std::string_view section, std::string_view key) const;
  /// Whether the section holds at least one key (an empty section counts as absent).
  bool HasSection(std::string_view section) const;

 private:
  struct Entry {
    std::string section;
    std::string key;
    std::string value;
  };
  std::vector<Entry> entries_;
};

}  // namespace kel
