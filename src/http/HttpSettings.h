#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/IniFile.h"

namespace kel {

/// Bounds that keep HTTP and WebSocket clients from growing the server without limit.
struct HttpLimits {
  std::size_t maxHeaderBytes = 8 * 1024;
  std::size_t maxBodyBytes = 1024;  // only GET is served; a body has no use
  std::size_t maxConnections = 256;
  /// A request must arrive whole within this; also the keep-alive idle limit and a write's limit.
  std::chrono::seconds requestTimeout{15};
  /// Requests per second per connection, with bursts up to twice that; past it: 429, then close.
  double requestsPerSecond = 20;
  /// Snapshots a live reader may have waiting behind the one being written; one more closes it.
  std::size_t maxLiveQueued = 2;
  /// A live reader that answers no ping within this is closed.
  std::chrono::seconds liveIdleTimeout{30};
};

/// The [http] section of server.ini.
struct HttpSettings {
  bool enabled = false;
  std::string bind = "127.0.0.1";
  std::uint16_t port = 0;
  /// A tile server URL template for the map page ({z}/{x}/{y}); empty: coastlines only, offline.
  std::string tiles;
  HttpLimits limits;
};

/// Reads [http]: off when the section is absent; throws ConversionError on a bad value.
HttpSettings ReadHttpSettings(const IniFile& ini);

}  // namespace kel
