#pragma once

#include "protocol/ClusterBus.h"

namespace kel::test {

/// Other nodes that hold nothing and take everything in silence; a test overrides what it needs.
class NullClusterBus : public ClusterBus {
 public:
  bool HeldElsewhere(StationKind, const std::string&) const override { return false; }
  bool Known(StationKind, const std::string&) const override { return false; }
  void SessionOpened(StationKind, std::size_t) override {}
  void SessionClosed(StationKind, std::size_t) override {}
  void PilotReported(std::size_t, std::string_view) override {}
  void AtcReported(std::size_t, std::string_view) override {}
  bool SendToStation(StationKind, const std::string&, std::string_view) override { return false; }
  void SendToAll(Broadcast, std::string_view) override {}
};

}  // namespace kel::test
