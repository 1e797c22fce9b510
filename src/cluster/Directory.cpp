/*
 * Keeps this node's view of the session bucket. Apply records the newest revision seen for each
 * key, and LiveHolder reports a holder only while its entry is undeleted and renewed within the
 * lease.
 */
#include "cluster/Directory.h"

namespace kel::cluster {

std::string SessionKey(StationKind kind, std::string_view callsign) {
  static constexpr char kHex[] = "0123456789abcdef";
  // For example, pilot "AB" gives "p.x4142".
  std::string key = kind == StationKind::Pilot ? "p.x" : "a.x";
  for (const char c : callsign) {
    const auto byte = static_cast<unsigned char>(c);
    key += kHex[byte >> 4];
    key += kHex[byte & 15];
  }
  return key;
}

void Directory::Apply(const std::string& key, std::string node, std::uint64_t revision, bool deleted,
                      SteadyClock::time_point now) {
  // operator[] creates missing keys at revision 0, so the first Apply of any key always passes the
  // check below; an equal revision is applied again.
  Entry& entry = entries_[key];
  // The watch delivers in the bucket's order; an older revision can only be a replay.
  if (revision < entry.revision) return;
  entry.node = std::move(node);
  entry.revision = revision;
  entry.deleted = deleted;
  entry.seen = now;
}

const Directory::Entry* Directory::Find(const std::string& key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

std::optional<std::string> Directory::LiveHolder(const std::string& key, SteadyClock::time_point now) const {
  const Entry* entry = Find(key);
  if (!entry || entry->deleted || now - entry->seen > lease_) return std::nullopt;
  return entry->node;
}

}  // namespace kel::cluster
