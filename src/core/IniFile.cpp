/*
 * Parses INI text into a flat list of section, key and value entries in file order, and answers
 * lookups with a linear scan that ignores case, so the first of any duplicates wins. Load reads
 * the whole file in binary and hands it to Parse, which splits on LF.
 */
#include "core/IniFile.h"

#include <fstream>
#include <iterator>

namespace kel {
namespace {

// Values are cut at the size the configuration reader has always honoured.
constexpr std::size_t kMaxValue = 2047;

// Strips spaces and tabs at both ends and a CR at the end, which handles CR LF files read in
// binary.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
  std::string section;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // ';' and '#' start a comment only at the start of a line; further on they stay part of the
    // value.
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      // A header without ']' takes the rest of the line as its name. Keys before any header belong
      // to the section "".
      section = std::string(Trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1)));
      continue;
    }
    const std::size_t equals = line.find('=');
    // The key is the text before the first '=', so a value may contain '='; a line without '=' is
    // skipped.
    if (equals == std::string_view::npos) continue;
    std::string_view value = Trim(line.substr(equals + 1));
    ini.entries_.push_back({section, std::string(Trim(line.substr(0, equals))),
                            std::string(value.substr(0, kMaxValue))});
  }
  return ini;
}

IniFile IniFile::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives no entries, the same as an empty file.
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Parse(text);
}

std::optional<std::string> IniFile::Read(std::string_view section, std::string_view key) const {
  for (const Entry& entry : entries_) {
    if (SameIgnoringCase(entry.section, section) && SameIgnoringCase(entry.key, key)) return entry.value;
  }
  return std::nullopt;
}

bool IniFile::HasSection(std::string_view section) const {
  for (const Entry& entry : entries_) {
    if (SameIgnoringCase(entry.section, section)) return true;
  }
  return false;
}

}  // namespace kel
