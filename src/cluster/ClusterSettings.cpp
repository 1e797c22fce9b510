/*
 * Reads the [cluster] section into ClusterSettings; when the section is absent, clustering stays
 * off. A present section must give at least one broker URL and a valid node name. An optional
 * lease must be 3 to 3600 seconds, and join_later must be exactly 0 or 1. Every bad value throws
 * ConversionError quoting the offending text.
 */
#include "cluster/ClusterSettings.h"

#include <sstream>

#include "core/Errors.h"
#include "core/StrictInt.h"

namespace kel {
namespace {

constexpr const char* kSection = "cluster";

// The node's name becomes a subject token and part of a key: no dots, wildcards or blanks.
bool IsNodeName(const std::string& name) {
  // An empty name fails, and so does one longer than 64 characters.
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> SplitUrls(const std::string& text) {
  std::vector<std::string> urls;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, ',')) {
    const auto first = item.find_first_not_of(" \t");
    const auto last = item.find_last_not_of(" \t");
    // Blanks and tabs are trimmed and empty items skipped, so "a, ,b" gives two URLs.
    if (first != std::string::npos) urls.push_back(item.substr(first, last - first + 1));
  }
  return urls;
}

}  // namespace

ClusterSettings ReadClusterSettings(const IniFile& ini) {
  ClusterSettings settings;
  if (!ini.HasSection(kSection)) return settings;
  settings.enabled = true;
  settings.servers = SplitUrls(ini.Read(kSection, "nats").value_or(""));
  if (settings.servers.empty()) throw ConversionError("[cluster] has no nats= broker URL");
  settings.node = ini.Read(kSection, "node").value_or("");
  if (!IsNodeName(settings.node)) {
    throw ConversionError("[cluster] node='" + settings.node + "' is not a name of letters, digits, '-' and '_'");
  }
  if (const auto lease = ini.Read(kSection, "lease")) {
    const std::int32_t seconds = StrToIntStrict(*lease);
    if (seconds < 3 || seconds > 3600) throw ConversionError("[cluster] lease='" + *lease + "' is not 3 to 3600 seconds");
    settings.lease = std::chrono::seconds(seconds);
  }
  // When join_later is absent it means 0; texts such as "true" or "yes" are refused.
  const std::string join = ini.Read(kSection, "join_later").value_or("0");
  if (join != "0" && join != "1") throw ConversionError("[cluster] join_later='" + join + "' is not 0 or 1");
  settings.joinLater = join == "1";
  return settings;
}

}  // namespace kel
