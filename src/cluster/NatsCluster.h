#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cluster/BucketWriter.h"
#include "cluster/Cells.h"
#include "cluster/ClusterSettings.h"
#include "cluster/Directory.h"
#include "cluster/InboundQueue.h"
#include "cluster/PlanSharing.h"
#include "cluster/Roster.h"
#include "cluster/WeatherSharing.h"
#include "protocol/ClusterBus.h"
#include "protocol/ServerState.h"

struct __natsConnection;
struct __natsSubscription;
struct __jsCtx;

namespace kel {

/// The cluster over a NATS broker: callsigns are claimed in a JetStream key-value bucket with a
/// lease, reports travel on subjects by geographic cell, lines for a station go to the subject
/// of the node holding it. Everything runs on the loop thread but the client library's
/// callbacks, which only fill the inbound queue.
class NatsCluster final : public ClusterBus, private cluster::BucketWriter {
 public:
  /// `wake` is called from the client library's threads when something waits in the inbound
  /// queue; the loop's owner then calls TakeInbound on the loop thread.
  NatsCluster(ServerState& state, ClusterSettings settings, cluster::InboundQueue::Wake wake);
  ~NatsCluster() override;
  NatsCluster(const NatsCluster&) = delete;
  NatsCluster& operator=(const NatsCluster&) = delete;

  /// Connects, sets up the bucket and its watch, and reads who holds what; throws
  /// std::runtime_error when no broker answers and the settings do not allow joining later.
  void Start();
  /// The node has loaded its flight plan file and stopped its clock: it takes the cluster's store,
  /// board and clock (waiting a moment for them when the broker answers).
  void ShareState();
  /// Frees this node's callsigns and leaves the broker, waiting a moment for both.
  void Stop();
  /// Loop thread: handles everything the library's threads queued.
  void TakeInbound();

  bool HeldElsewhere(StationKind kind, const std::string& callsign) const override;
  bool Known(StationKind kind, const std::string& callsign) const override;
  void SessionOpened(StationKind kind, std::size_t index) override;
  void SessionClosed(StationKind kind, std::size_t index) override;
  void PilotReported(std::size_t index, std::string_view line) override;
  void AtcReported(std::size_t index, std::string_view line) override;
  bool SendToStation(StationKind kind, const std::string& callsign, std::string_view line) override;
  void SendToAll(Broadcast what, std::string_view line) override;
  void WeatherChanged(const WeatherOp& op) override;
  bool PlanFiled(std::size_t pilot, const std::string& plan) override;
  void PlanHandedBack(const std::string& pilot, const std::string& plan) override;
  void PlansPurged(DateTimeValue today) override;
  std::string NodeName() const override { return settings_.node; }
  RemoteList RemoteStations(StationKind kind) const override;
  /// Sends this node's roster and forgets the rosters of nodes gone silent.
  void Ticked() override;
  /// Renews this node's callsigns; due a few times per lease.
  void Renew();
  /// How often Renew is due.
  std::chrono::milliseconds RenewInterval() const;

 private:
  /// A callsign this node has logged in, and what the bucket knows of it.
  struct Claim {
    StationKind kind;
    std::string callsign;
    std::uint64_t revision = 0;  // the bucket's revision of our last write; 0: not written yet
    bool open = true;            // the session is still live here
    bool inFlight = false;       // a write waits for its acknowledgement
    std::size_t guess = 0;       // which expectation of the key the next write tries
    std::string value;           // what the key holds: this node's name and the station at login
  };
  /// Subjects this node listens to for its own stations, counted by how many need each.
  struct Listening {
    int cell = -1;                   // the coarse cell the station is in, -1: none
    cluster::Cover reach;            // fine cells a controller's reach covers
  };

  void SetUpJetStream();
  /// Creates the bucket, or opens it as another node made it; returns whether it holds nothing.
  bool OpenBucket(const std::string& name, std::int64_t history, std::chrono::nanoseconds ttl);
  __natsSubscription* WatchBucket(const std::string& name);
  bool Write(const std::string& bucket, const std::string& key, const std::string& value, std::uint64_t expected,
             bool erase, std::uint64_t id) override;
  bool Online() const override { return connected_ && jetStream_ != nullptr; }
  const std::string& Node() const override { return settings_.node; }
  void OnEntry(const cluster::Event& event);
  void OnEvent(cluster::Event& event);
  void OnMessage(const cluster::Event& event);
  void OnSession(const cluster::Event& event);
  void OnClaimAck(const cluster::Event& event);
  void OnAck(const cluster::Event& event);
  void OnConnected();

  std::vector<std::uint64_t> Expectations(const std::string& key, const Claim& claim) const;
  void WriteClaim(const std::string& key, Claim& claim);
  void WriteDelete(const std::string& key, std::uint64_t revision);
  void Publish(const std::string& subject, const std::string& payload);
  void StartReport(float latitude, float longitude);
  bool FirstCopy(std::string_view& data);
  void Lost(const std::string& key);

  void Listen(const std::string& subject);
  void Unlisten(const std::string& subject);
  void ListenCell(int& current, int cell);
  void ListenReach(cluster::Cover& current, const cluster::Cover& wanted);
  /// Listens where the station needs to; returns its position folded onto the globe.
  cluster::GlobePoint Place(StationKind kind, std::size_t index);
  static int CoarseCell(const cluster::GlobePoint& at);
  void Unplace(StationKind kind, std::size_t index);
  Listening& ListeningOf(StationKind kind, std::size_t index);

  std::string CoarseSubject(int cell) const;
  std::vector<std::string> ReachSubjects(const cluster::Cover& cover) const;
  const std::string& CallsignOf(StationKind kind, std::size_t index) const;

  ServerState& state_;
  ClusterSettings settings_;
  std::string prefix_ = "kel";
  std::string bucket_ = "KEL_SESSIONS";
  cluster::InboundQueue queue_;
  cluster::Directory directory_;
  std::unordered_map<std::string, Claim> claims_;
  std::map<std::string, std::pair<__natsSubscription*, int>> listening_;
  std::vector<Listening> pilots_;
  std::vector<Listening> atcs_;
  __natsConnection* connection_ = nullptr;
  __jsCtx* jetStream_ = nullptr;
  __natsSubscription* watch_ = nullptr;
  __natsSubscription* plansWatch_ = nullptr;
  __natsSubscription* weatherWatch_ = nullptr;
  cluster::PlanSharing plans_;
  cluster::WeatherSharing weather_;
  bool connected_ = false;
  bool watchCaughtUp_ = false;
  bool wroteAsync_ = false;  // an asynchronous write was ever queued
  std::string payload_;  // scratch for one outgoing message
  // A report reaches a node once per subject of it the node listens to (a cell, its row, the
  // world); each carries its sender's run and number, and the copies after the first are dropped.
  std::uint64_t origin_ = 0;
  std::uint64_t reportNumber_ = 0;
  std::unordered_map<std::uint64_t, std::uint64_t> lastReportFrom_;
  cluster::Roster roster_;  // the other nodes' stations
  std::uint64_t rosterNumber_ = 0;
  bool remotePilotsChanged_ = false;  // a login or logout elsewhere, not yet in a list
  bool remoteAtcsChanged_ = false;
};

}  // namespace kel
