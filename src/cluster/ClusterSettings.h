#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/IniFile.h"

namespace kel {

/// The [cluster] section of server.ini: absent, the server runs alone.
struct ClusterSettings {
  bool enabled = false;
  /// The broker's URLs (nats://host:port), tried in turn.
  std::vector<std::string> servers;
  /// This node's name, unique in the cluster: letters, digits, '-' and '_'.
  std::string node;
  /// How long a callsign stays held by a node that stopped renewing it (a node that died).
  std::chrono::seconds lease{30};
  /// Start even when no broker answers, and join the cluster once one does.
  bool joinLater = false;
};

/// Reads [cluster]; throws ConversionError on a bad or missing value.
ClusterSettings ReadClusterSettings(const IniFile& ini);

}  // namespace kel
