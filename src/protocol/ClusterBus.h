#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/DateTime.h"

namespace kel {

/// The two kinds of station whose callsigns the cluster keeps unique.
enum class StationKind { Pilot, Atc };

struct RemoteStation;  // protocol/RemoteStations.h
/// Remote stations in the order they are listed. Shared, never changed once made: a reader may
/// keep a list across turns of the loop while newer news replaces the cluster's own.
using RemoteList = std::vector<std::shared_ptr<const RemoteStation>>;

/// Lines that every node hands to its own stations.
enum class Broadcast { Notice, EveryPilot };

/// A change of the weather board or the zulu clock, which every node of a cluster shares.
struct WeatherOp {
  enum class Kind { Metar, DeleteMetar, DeleteAll, SetZulu, StopZulu, Rollover };
  Kind kind = Kind::Metar;
  std::string text;        // the report, the station, or the zulu fields as given ("14:30")
  DateTimeValue time = 0;  // SetZulu: the time the clock was set to; Rollover: the day
};

/// What the protocol needs of the other nodes of a cluster. A standalone server has none
/// (`ServerState::cluster` is null) and pays one pointer test per report for it.
///
/// Every call is made on the loop thread, from inside a handler, and returns without waiting for
/// the network: what goes out is queued for the broker, and what comes back reaches the protocol
/// later through the functions of ClusterInbound.h, also on the loop thread. No call re-enters
/// the protocol.
class ClusterBus {
 public:
  virtual ~ClusterBus() = default;

  /// True when another node holds a live session of this callsign: the login is a duplicate.
  virtual bool HeldElsewhere(StationKind kind, const std::string& callsign) const = 0;
  /// True when some node has ever had a record of this callsign, live or not.
  virtual bool Known(StationKind kind, const std::string& callsign) const = 0;

  /// A local login was accepted: claim the callsign for this node. The record is
  /// `avions[index]` or `atcs[index]`.
  virtual void SessionOpened(StationKind kind, std::size_t index) = 0;
  /// A local session ended (disconnect or timeout): free the callsign.
  virtual void SessionClosed(StationKind kind, std::size_t index) = 0;

  /// A local pilot's report, after its local relay: the other nodes' controllers in range get it.
  virtual void PilotReported(std::size_t index, std::string_view line) = 0;
  /// A local controller's report, after its local relay.
  virtual void AtcReported(std::size_t index, std::string_view line) = 0;

  /// Sends the line to the node holding the live session of this callsign, if another node holds
  /// one; false when none does.
  virtual bool SendToStation(StationKind kind, const std::string& callsign, std::string_view line) = 0;
  /// Sends the line to every other node, which hands it to its own stations.
  virtual void SendToAll(Broadcast what, std::string_view line) = 0;

  /// The board or the clock changed here (already applied to this node's copy): the other nodes
  /// apply it too, and the cluster settles one order of every node's changes.
  virtual void WeatherChanged(const WeatherOp&) {}

  /// A pilot here filed `plan`. True when the cluster takes the filing: the store, the file, the
  /// controllers' lines and the acknowledgement follow once the cluster's store holds it (see
  /// PlanStored). False when the cluster cannot store it now: the caller applies the local
  /// rule, and the cluster publishes the plan when it can.
  virtual bool PlanFiled(std::size_t /*pilot*/, const std::string& /*plan*/) { return false; }
  /// A stored plan was handed back to a pilot here: the other nodes' controllers get its line.
  virtual void PlanHandedBack(const std::string& /*pilot*/, const std::string& /*plan*/) {}
  /// The daily purge ran on this node's store: once a day one node purges the cluster's store.
  virtual void PlansPurged(DateTimeValue /*today*/) {}

  /// This node's name, which tags its stations in the operators' feed.
  virtual std::string NodeName() const { return {}; }
  /// The live stations of this kind on the other nodes: nodes by name, each node's stations in
  /// its table order, then those it logged in since it last sent its roster.
  virtual RemoteList RemoteStations(StationKind) const { return {}; }
  /// Called at every housekeeping tick, after the timeouts and before the administrator's lists.
  virtual void Ticked() {}

};

}  // namespace kel
