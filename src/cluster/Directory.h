#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "protocol/ClusterBus.h"

namespace kel::cluster {

using SteadyClock = std::chrono::steady_clock;

/// The key of a callsign in the cluster's session bucket: kind, then the callsign's bytes in hex,
/// since a callsign may hold any byte and a key only letters, digits and a few signs.
std::string SessionKey(StationKind kind, std::string_view callsign);

/// This node's copy of the session bucket, fed by its watch: which node holds which callsign.
/// An entry that no owner has renewed for a lease is taken for a node that died; the broker
/// forgets it at the same age.
class Directory {
 public:
  struct Entry {
    std::string node;
    std::uint64_t revision = 0;
    bool deleted = false;
    SteadyClock::time_point seen{};
  };

  explicit Directory(std::chrono::seconds lease) : lease_(lease) {}

  /// A put (or, `deleted`, a delete) of the key seen on the watch.
  void Apply(const std::string& key, std::string node, std::uint64_t revision, bool deleted, SteadyClock::time_point now);
  /// The entry of the key, whatever its state.
  const Entry* Find(const std::string& key) const;
  /// The node holding the key, if its holder renewed it within the lease.
  std::optional<std::string> LiveHolder(const std::string& key, SteadyClock::time_point now) const;
  /// Whether the key was ever seen: some node once had a record of this callsign.
  bool Known(const std::string& key) const { return entries_.count(key) != 0; }

 private:
  std::chrono::seconds lease_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace kel::cluster
