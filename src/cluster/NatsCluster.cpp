#include "cluster/NatsCluster.h"

#include <nats/nats.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iostream>
#include <random>
#include <stdexcept>
#include <utility>

#include "cluster/Codec.h"
#include "protocol/ClusterInbound.h"

namespace kel {
namespace {

using cluster::Event;
using cluster::InboundQueue;

const cluster::Grid kFineGrid{1.0};     // pilots' reports, by the pilot's cell
const cluster::Grid kCoarseGrid{10.0};  // controllers' reports, by the cells their reach covers
constexpr std::size_t kMaxReachCells = 2048;     // past this a controller listens to every pilot
constexpr std::size_t kMaxPublishCells = 64;     // past this a controller's report goes to all
constexpr std::int64_t kPublishWaitMs = 5000;
// A roster goes out every housekeeping tick (10 s), in slices far below the broker's default
// limit of 1 MB; a node that sent none for three ticks is taken for gone.
constexpr std::size_t kRosterSliceBytes = 64 * 1024;
constexpr auto kRosterAge = std::chrono::seconds(35);

std::string Text(natsStatus status) { return natsStatus_GetText(status); }

// The library's own account of the last failure on this thread, which names the broker's reason.
std::string LastError(natsStatus status) {
  const char* text = nats_GetLastError(&status);
  return text && *text ? text : Text(status);
}

// Library threads: each callback copies what it needs into the queue and returns.
void OnLibraryMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
  Event event;
  event.type = Event::Type::Message;
  event.subject = natsMsg_GetSubject(msg);
  event.data.assign(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
  natsMsg_Destroy(msg);
  static_cast<InboundQueue*>(closure)->Push(std::move(event));
}

bool IsDelete(natsMsg* msg) {
  const char* op = nullptr;
  return natsMsgHeader_Get(msg, "KV-Operation", &op) == NATS_OK && op != nullptr;
}

// The bucket and the key of a bucket subject ("$KV.<bucket>.<key>").
void SplitBucketSubject(const char* subject, Event& event) {
  std::string_view s(subject);
  const auto first = s.find('.');
  const auto second = first == std::string_view::npos ? first : s.find('.', first + 1);
  if (second == std::string_view::npos) return;
  event.bucket = s.substr(first + 1, second - first - 1);
  event.subject = s.substr(second + 1);
}

constexpr const char* kWriteIdHeader = "Kel-Write";
static_assert(JSStreamWrongLastSequenceErr == cluster::BucketWriter::kWrongLastRevision);

void OnLibraryEntry(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
  Event event;
  event.type = Event::Type::Entry;
  SplitBucketSubject(natsMsg_GetSubject(msg), event);
  event.data.assign(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
  event.deleted = IsDelete(msg);
  jsMsgMetaData* meta = nullptr;
  if (natsMsg_GetMetaData(&meta, msg) == NATS_OK) {
    event.revision = meta->Sequence.Stream;
    event.pending = meta->NumPending;
    jsMsgMetaData_Destroy(meta);
  }
  natsMsg_Destroy(msg);
  if (event.revision != 0) static_cast<InboundQueue*>(closure)->Push(std::move(event));
}

void OnLibraryAck(jsCtx*, natsMsg* msg, jsPubAck* ack, jsPubAckErr* error, void* closure) {
  Event event;
  event.type = Event::Type::Ack;
  SplitBucketSubject(natsMsg_GetSubject(msg), event);
  event.deleted = IsDelete(msg);
  const char* id = nullptr;
  if (natsMsgHeader_Get(msg, kWriteIdHeader, &id) == NATS_OK && id != nullptr) {
    std::from_chars(id, id + std::strlen(id), event.id);
  }
  event.ok = ack != nullptr;
  if (ack) event.revision = ack->Sequence;
  if (error) event.error = static_cast<int>(error->ErrCode);
  natsMsg_Destroy(msg);
  static_cast<InboundQueue*>(closure)->Push(std::move(event));
}

void OnLibraryConnected(natsConnection*, void* closure) {
  Event event;
  event.type = Event::Type::Connected;
  static_cast<InboundQueue*>(closure)->Push(std::move(event));
}

void OnLibraryDisconnected(natsConnection*, void* closure) {
  Event event;
  event.type = Event::Type::Disconnected;
  static_cast<InboundQueue*>(closure)->Push(std::move(event));
}

void AppendFloat(std::string& out, float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  out.append(text, end);
}

// Reads "<float> <float>[ <int>]\n" at the front of a payload; false when it is not there.
bool ReadPosition(std::string_view& data, float& latitude, float& longitude, std::int32_t* range) {
  const char* at = data.data();
  const char* end = at + data.size();
  auto r = std::from_chars(at, end, latitude);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ') return false;
  r = std::from_chars(r.ptr + 1, end, longitude);
  if (r.ec != std::errc() || r.ptr == end) return false;
  if (range) {
    if (*r.ptr != ' ') return false;
    r = std::from_chars(r.ptr + 1, end, *range);
    if (r.ec != std::errc() || r.ptr == end) return false;
  }
  if (*r.ptr != '\n') return false;
  data.remove_prefix(static_cast<std::size_t>(r.ptr + 1 - at));
  return true;
}

}  // namespace

NatsCluster::NatsCluster(ServerState& state, ClusterSettings settings, InboundQueue::Wake wake)
    : state_(state),
      settings_(std::move(settings)),
      queue_(std::move(wake), [this](Event& event) { OnEvent(event); }),
      directory_(settings_.lease),
      plans_(state_, *this, "KEL_PLANS"),
      weather_(state_, *this, "KEL_WEATHER"),
      origin_(std::random_device{}() * 0x100000000ULL + std::random_device{}()) {}

NatsCluster::~NatsCluster() { Stop(); }

void NatsCluster::Start() {
  natsOptions* options = nullptr;
  natsStatus status = natsOptions_Create(&options);
  std::vector<const char*> servers;
  for (const std::string& url : settings_.servers) servers.push_back(url.c_str());
  if (status == NATS_OK) status = natsOptions_SetServers(options, servers.data(), static_cast<int>(servers.size()));
  if (status == NATS_OK) status = natsOptions_SetName(options, ("kelmorant " + settings_.node).c_str());
  // A node hears its own reports and broadcasts from its own tables, never back from the broker.
  if (status == NATS_OK) status = natsOptions_SetNoEcho(options, true);
  // One delivery thread for every subscription: what one node sends on several subjects arrives
  // in the order it was sent.
  if (status == NATS_OK) status = nats_SetMessageDeliveryPoolSize(1);
  if (status == NATS_OK) status = natsOptions_UseGlobalMessageDelivery(options, true);
  if (status == NATS_OK) status = natsOptions_SetMaxReconnect(options, -1);
  if (status == NATS_OK) status = natsOptions_SetReconnectWait(options, 500);
  if (status == NATS_OK) status = natsOptions_SetDisconnectedCB(options, OnLibraryDisconnected, &queue_);
  if (status == NATS_OK) status = natsOptions_SetReconnectedCB(options, OnLibraryConnected, &queue_);
  if (status == NATS_OK && settings_.joinLater) {
    status = natsOptions_SetRetryOnFailedConnect(options, true, OnLibraryConnected, &queue_);
  }
  if (status == NATS_OK) status = natsConnection_Connect(&connection_, options);
  natsOptions_Destroy(options);
  if (status == NATS_NOT_YET_CONNECTED) return;  // joins when the library reports it connected
  if (status != NATS_OK) {
    throw std::runtime_error("cannot reach the cluster's broker at " + settings_.servers.front() + ": " + Text(status));
  }
  SetUpJetStream();
  // Who holds what, before the first login is checked against it.
  queue_.DrainUntil([this] { return watchCaughtUp_; }, std::chrono::seconds(5));
}

void NatsCluster::ShareState() {
  plans_.Ready();
  weather_.Ready();
  if (Online()) queue_.DrainUntil([this] { return plans_.CaughtUp() && weather_.CaughtUp(); }, std::chrono::seconds(5));
}

void NatsCluster::SetUpJetStream() {
  jsOptions jsOpts;
  jsOptions_Init(&jsOpts);
  jsOpts.PublishAsync.AckHandler = OnLibraryAck;
  jsOpts.PublishAsync.AckHandlerClosure = &queue_;
  // A node has at most one write in flight per callsign it holds; the loop must never stall on
  // a slow broker's acknowledgements.
  jsOpts.PublishAsync.MaxPending = 1 << 20;
  jsOpts.PublishAsync.StallWait = 1;
  if (natsConnection_JetStream(&jetStream_, connection_, &jsOpts) != NATS_OK) {
    throw std::runtime_error("cannot use the broker's JetStream: " + LastError(NATS_ERR));
  }
  watchCaughtUp_ = OpenBucket(bucket_, 1, settings_.lease);
  // Plans and the weather stay until changed; the weather keeps a few revisions, so that a
  // watch a little behind still sees every change, not only the last.
  const bool noPlans = OpenBucket(plans_.Bucket(), 1, std::chrono::nanoseconds(0));
  const bool noWeather = OpenBucket(weather_.Bucket(), 64, std::chrono::nanoseconds(0));
  watch_ = WatchBucket(bucket_);
  plansWatch_ = WatchBucket(plans_.Bucket());
  weatherWatch_ = WatchBucket(weather_.Bucket());
  plans_.WatchStarted(noPlans);
  weather_.WatchStarted(noWeather);
  Listen(prefix_ + ".n." + settings_.node);
  Listen(prefix_ + ".all");
  Listen(prefix_ + ".a.w");
  Listen(prefix_ + ".r.*");
  connected_ = true;
}

bool NatsCluster::OpenBucket(const std::string& name, std::int64_t history, std::chrono::nanoseconds ttl) {
  kvConfig config;
  kvConfig_Init(&config);
  config.Bucket = name.c_str();
  config.History = history;
  config.TTL = ttl.count();
  kvStore* kv = nullptr;
  natsStatus status = js_CreateKeyValue(&kv, jetStream_, &config);
  if (status != NATS_OK) {
    const std::string why = LastError(status);
    // Made by another node, perhaps with another lease: the bucket's own settings hold.
    if (js_KeyValue(&kv, jetStream_, name.c_str()) != NATS_OK) {
      throw std::runtime_error("cannot open the cluster's bucket " + name + ": " + why);
    }
  }
  kvStatus* kvState = nullptr;
  std::uint64_t values = 0;
  if (kvStore_Status(&kvState, kv) == NATS_OK) {
    values = kvStatus_Values(kvState);
    kvStatus_Destroy(kvState);
  }
  kvStore_Destroy(kv);
  return values == 0;
}

// Every node follows every key of the bucket: first the last value of each, then each change.
natsSubscription* NatsCluster::WatchBucket(const std::string& name) {
  jsSubOptions subOpts;
  jsSubOptions_Init(&subOpts);
  subOpts.Ordered = true;
  subOpts.Config.DeliverPolicy = js_DeliverLastPerSubject;
  jsErrCode code = static_cast<jsErrCode>(0);
  natsSubscription* watch = nullptr;
  const natsStatus status =
      js_Subscribe(&watch, jetStream_, ("$KV." + name + ".>").c_str(), OnLibraryEntry, &queue_, nullptr, &subOpts, &code);
  if (status != NATS_OK) throw std::runtime_error("cannot watch the cluster's bucket " + name + ": " + Text(status));
  return watch;
}

void NatsCluster::Stop() {
  if (!connection_) return;
  // Nothing more is taken in: the deletes below would otherwise come back on the watch while the
  // library shuts its delivery down.
  for (auto& [subject, entry] : listening_) {
    if (entry.first) natsSubscription_Unsubscribe(entry.first);
  }
  for (natsSubscription* watch : {watch_, plansWatch_, weatherWatch_}) {
    if (watch) natsSubscription_Unsubscribe(watch);
  }
  // Once the broker has answered a ping sent after those, nothing for them is on its way: the
  // library's reader then has nothing to deliver while the connection closes.
  if (connected_) natsConnection_FlushTimeout(connection_, 1000);
  for (auto& [key, claim] : claims_) {
    if (claim.revision != 0 && connected_) WriteDelete(key, claim.revision);
  }
  claims_.clear();
  // The last writes (the deletes above) get a moment for their answers; what is still
  // unanswered after it is the library's to hand back, or it would be lost with the context.
  // The library keeps no such list before the first asynchronous write, and asking for it then
  // crashes (libnats 3.4): only a node that wrote asks.
  if (jetStream_ && wroteAsync_) {
    jsPubOptions options;
    jsPubOptions_Init(&options);
    options.MaxWait = 1000;
    if (!connected_ || js_PublishAsyncComplete(jetStream_, &options) != NATS_OK) {
      natsMsgList unanswered{};
      if (js_PublishAsyncGetPendingList(&unanswered, jetStream_) == NATS_OK) natsMsgList_Destroy(&unanswered);
    }
  }
  for (auto& [subject, entry] : listening_) natsSubscription_Destroy(entry.first);
  listening_.clear();
  for (natsSubscription** watch : {&watch_, &plansWatch_, &weatherWatch_}) {
    if (*watch) natsSubscription_Destroy(*watch);
    *watch = nullptr;
  }
  natsConnection_Close(connection_);
  if (jetStream_) jsCtx_Destroy(jetStream_);
  jetStream_ = nullptr;
  natsConnection_Destroy(connection_);
  connection_ = nullptr;
  // The library's threads end here; none of them can reach the queue afterwards.
  nats_CloseAndWait(2000);
  connected_ = false;
}

// ---- Events on the loop thread ----

// After a broker outage every node writes all its claims again at once: one list per kind for
// the whole burst, not one per station, or the administrator's backlog would grow with the
// square of the stations.
void NatsCluster::TakeInbound() {
  queue_.Drain();
  if (std::exchange(remotePilotsChanged_, false)) RemotePresenceChanged(state_, StationKind::Pilot);
  if (std::exchange(remoteAtcsChanged_, false)) RemotePresenceChanged(state_, StationKind::Atc);
}

void NatsCluster::OnEvent(Event& event) {
  switch (event.type) {
    case Event::Type::Message: return OnMessage(event);
    case Event::Type::Entry: return OnEntry(event);
    case Event::Type::Ack: return OnAck(event);
    case Event::Type::Connected:
      std::cerr << "kelmorant: connected to the cluster's broker" << std::endl;
      return OnConnected();
    case Event::Type::Disconnected:
      std::cerr << "kelmorant: lost the cluster's broker; serving this node's clients alone" << std::endl;
      connected_ = false;
      return;
  }
}

void NatsCluster::OnMessage(const Event& event) {
  std::string_view subject(event.subject);
  std::string_view data(event.data);
  if (!subject.starts_with(prefix_) || subject.size() < prefix_.size() + 2) return;
  subject.remove_prefix(prefix_.size() + 1);
  float latitude = 0, longitude = 0;
  std::int32_t range = 0;
  if (subject.starts_with("p.")) {
    if (FirstCopy(data) && ReadPosition(data, latitude, longitude, nullptr)) {
      RelayRemotePilotReport(state_, latitude, longitude, data);
    }
  } else if (subject.starts_with("a.")) {
    if (FirstCopy(data) && ReadPosition(data, latitude, longitude, &range)) {
      RelayRemoteAtcReport(state_, latitude, longitude, range, data);
    }
  } else if (subject.starts_with("n.")) {
    // "P" or "A", the callsign's length, a blank, the callsign, the line.
    if (data.size() < 3) return;
    const StationKind kind = data[0] == 'P' ? StationKind::Pilot : StationKind::Atc;
    std::size_t length = 0;
    const auto r = std::from_chars(data.data() + 1, data.data() + data.size(), length);
    const std::size_t at = static_cast<std::size_t>(r.ptr - data.data()) + 1;
    if (r.ec != std::errc() || at > data.size() || data[at - 1] != ' ' || data.size() - at < length) return;
    DeliverToStation(state_, kind, std::string(data.substr(at, length)), data.substr(at + length));
  } else if (subject.starts_with("r.")) {
    roster_.Receive(std::string(subject.substr(2)), data, directory_, cluster::SteadyClock::now());
  } else if (subject == "all" && !data.empty()) {
    if (data[0] == 'N') DeliverNotice(state_, data.substr(1));
    if (data[0] == 'E') state_.SendToEveryPilot(data.substr(1));
    if (data[0] == 'F') {
      cluster::Reader r(data.substr(1));
      std::string pilot, plan;
      if (r.Text(pilot) && r.Text(plan)) DeliverPlanToControllers(state_, pilot, plan);
    }
  }
}

// Reads "<origin> <number> " off a report; false for a copy already handled. A node's reports
// reach another node in the order it sent them, so one number per sender is enough.
bool NatsCluster::FirstCopy(std::string_view& data) {
  std::uint64_t origin = 0, number = 0;
  const char* end = data.data() + data.size();
  auto r = std::from_chars(data.data(), end, origin);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ') return false;
  r = std::from_chars(r.ptr + 1, end, number);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ') return false;
  data.remove_prefix(static_cast<std::size_t>(r.ptr + 1 - data.data()));
  std::uint64_t& last = lastReportFrom_[origin];
  if (number <= last) return false;
  last = number;
  return true;
}

void NatsCluster::OnSession(const Event& event) {
  const auto now = cluster::SteadyClock::now();
  const auto before = directory_.LiveHolder(event.subject, now);
  directory_.Apply(event.subject, std::string(cluster::HolderOf(event.data)), event.revision, event.deleted, now);
  if (event.pending == 0) watchCaughtUp_ = true;
  if (!event.deleted) roster_.Claimed(event.subject, event.data, now);
  // A renewal changes nothing the administrator sees; a login or logout elsewhere does.
  const auto after = directory_.LiveHolder(event.subject, now);
  const bool remoteBefore = before && *before != settings_.node;
  const bool remoteAfter = after && *after != settings_.node;
  if (before != after && (remoteBefore || remoteAfter)) {
    (event.subject.starts_with("p.") ? remotePilotsChanged_ : remoteAtcsChanged_) = true;
  }
}

void NatsCluster::OnEntry(const Event& event) {
  if (event.bucket == bucket_) return OnSession(event);
  if (event.bucket == plans_.Bucket()) return plans_.OnEntry(event);
  if (event.bucket == weather_.Bucket()) return weather_.OnEntry(event);
}

void NatsCluster::OnAck(const Event& event) {
  if (event.bucket == bucket_) return OnClaimAck(event);
  if (event.bucket == plans_.Bucket()) return plans_.OnAck(event);
  if (event.bucket == weather_.Bucket()) return weather_.OnAck(event);
}

void NatsCluster::OnClaimAck(const Event& event) {
  const auto it = claims_.find(event.subject);
  if (it == claims_.end() || event.deleted) return;
  Claim& claim = it->second;
  claim.inFlight = false;
  if (event.ok) {
    claim.revision = event.revision;
    claim.guess = 0;
    if (!claim.open) {
      WriteDelete(event.subject, claim.revision);
      claims_.erase(it);
    }
    return;
  }
  if (event.error != JSStreamWrongLastSequenceErr) return;  // no answer: the next tick writes again
  const auto holder = directory_.LiveHolder(event.subject, cluster::SteadyClock::now());
  const bool heldElsewhere = holder && *holder != settings_.node;
  if (!claim.open) {
    claims_.erase(it);
  } else if (!heldElsewhere && ++claim.guess < Expectations(event.subject, claim).size()) {
    // The bucket is not where we thought (an entry expired or deleted meanwhile, a write of ours
    // whose answer was lost): try the next expectation.
    WriteClaim(event.subject, claim);
  } else {
    Lost(event.subject);
  }
}

void NatsCluster::OnConnected() {
  if (!jetStream_) {
    try {
      SetUpJetStream();
    } catch (const std::exception&) {
      return;  // the broker went away again; the library reports the next connection
    }
  }
  connected_ = true;
  // Sessions opened while the broker was away claim their callsigns now; the bucket settles a
  // callsign logged in on two nodes meanwhile: the first write wins, the other node refuses its
  // session.
  for (auto& [key, claim] : claims_) {
    if (claim.open && !claim.inFlight) WriteClaim(key, claim);
  }
  plans_.Retry();
  weather_.Retry();
}

// Another node holds the callsign: our session goes as a duplicate login would have gone.
void NatsCluster::Lost(const std::string& key) {
  const auto it = claims_.find(key);
  if (it == claims_.end()) return;
  const Claim claim = it->second;
  claims_.erase(it);
  RefuseLostSession(state_, claim.kind, claim.callsign);
}

// ---- Writes to the bucket ----

// What a write expects of the key, in the order tried: our own last write (a renewal), the entry
// our copy of the bucket has seen last (a delete, ours, or one whose node stopped renewing it),
// or no entry at all (expired). A write that finds none of them has lost the callsign.
std::vector<std::uint64_t> NatsCluster::Expectations(const std::string& key, const Claim& claim) const {
  std::vector<std::uint64_t> list;
  const auto* entry = directory_.Find(key);
  for (const std::uint64_t revision : {claim.revision, entry ? entry->revision : 0}) {
    if (revision != 0 && std::find(list.begin(), list.end(), revision) == list.end()) list.push_back(revision);
  }
  list.push_back(0);
  return list;
}

void NatsCluster::WriteClaim(const std::string& key, Claim& claim) {
  if (!connected_ || claim.inFlight) return;
  const std::vector<std::uint64_t> expectations = Expectations(key, claim);
  claim.guess = std::min(claim.guess, expectations.size() - 1);
  claim.inFlight = Write(bucket_, key, claim.value, expectations[claim.guess], false, 0);
}

void NatsCluster::WriteDelete(const std::string& key, std::uint64_t revision) {
  Write(bucket_, key, std::string(), revision, true, 0);
}

bool NatsCluster::Write(const std::string& bucket, const std::string& key, const std::string& value,
                        std::uint64_t expected, bool erase, std::uint64_t id) {
  if (!jetStream_) return false;
  natsMsg* msg = nullptr;
  const std::string subject = "$KV." + bucket + "." + key;
  if (natsMsg_Create(&msg, subject.c_str(), nullptr, value.data(), static_cast<int>(value.size())) != NATS_OK) {
    return false;
  }
  if (erase) natsMsgHeader_Set(msg, "KV-Operation", "DEL");
  if (id != 0) natsMsgHeader_Set(msg, kWriteIdHeader, std::to_string(id).c_str());
  jsPubOptions options;
  jsPubOptions_Init(&options);
  options.MaxWait = kPublishWaitMs;
  if (expected == 0) {
    options.ExpectNoMessage = true;
  } else if (expected != kAnyRevision) {
    options.ExpectLastSubjectSeq = expected;
  }
  if (js_PublishMsgAsync(jetStream_, &msg, &options) != NATS_OK) {
    natsMsg_Destroy(msg);
    return false;
  }
  wroteAsync_ = true;
  return true;
}

void NatsCluster::Publish(const std::string& subject, const std::string& payload) {
  if (connection_) natsConnection_Publish(connection_, subject.c_str(), payload.data(), static_cast<int>(payload.size()));
}

// ---- What the protocol calls ----

bool NatsCluster::HeldElsewhere(StationKind kind, const std::string& callsign) const {
  const auto holder = directory_.LiveHolder(cluster::SessionKey(kind, callsign), cluster::SteadyClock::now());
  return holder && *holder != settings_.node;
}

bool NatsCluster::Known(StationKind kind, const std::string& callsign) const {
  return directory_.Known(cluster::SessionKey(kind, callsign));
}

void NatsCluster::SessionOpened(StationKind kind, std::size_t index) {
  const std::string& callsign = CallsignOf(kind, index);
  const std::string key = cluster::SessionKey(kind, callsign);
  auto [it, added] = claims_.try_emplace(key, Claim{kind, callsign, 0, true, false, 0, {}});
  it->second.open = true;
  it->second.value = cluster::ClaimValue(settings_.node, state_, kind, index);
  if (added) WriteClaim(key, it->second);
  Place(kind, index);
}

void NatsCluster::SessionClosed(StationKind kind, std::size_t index) {
  Unplace(kind, index);
  const std::string key = cluster::SessionKey(kind, CallsignOf(kind, index));
  const auto it = claims_.find(key);
  if (it == claims_.end()) return;
  it->second.open = false;
  if (it->second.inFlight) return;  // its acknowledgement deletes it
  if (it->second.revision != 0 && connected_) WriteDelete(key, it->second.revision);
  claims_.erase(it);
}

void NatsCluster::PilotReported(std::size_t index, std::string_view line) {
  const cluster::GlobePoint at = Place(StationKind::Pilot, index);
  const t_avion& pilot = state_.avions[index];
  StartReport(pilot.latitude, pilot.longitude);
  payload_ += '\n';
  payload_.append(line);
  Publish(prefix_ + ".p." + std::to_string(kFineGrid.Row(at.latitude)) + "." +
              std::to_string(kFineGrid.Column(at.longitude)),
          payload_);
}

void NatsCluster::AtcReported(std::size_t index, std::string_view line) {
  Place(StationKind::Atc, index);
  const t_atc& atc = state_.atcs[index];
  if (atc.range <= 0) return;  // it reaches nobody
  StartReport(atc.latitude, atc.longitude);
  payload_ += ' ' + std::to_string(atc.range) + '\n';
  payload_.append(line);
  const cluster::Cover cover = cluster::CellsWithin(cluster::Fold(atc.latitude, atc.longitude),
                                                    cluster::ReachNm(atc.range), kCoarseGrid, kMaxPublishCells);
  if (cover.world) return Publish(prefix_ + ".a.w", payload_);
  for (const int row : cover.fullRows) {
    for (int column = 0; column < kCoarseGrid.Columns(); ++column) {
      Publish(CoarseSubject(row * kCoarseGrid.Columns() + column), payload_);
    }
  }
  for (const auto& [row, column] : cover.cells) Publish(CoarseSubject(row * kCoarseGrid.Columns() + column), payload_);
}

void NatsCluster::StartReport(float latitude, float longitude) {
  payload_ = std::to_string(origin_) + ' ' + std::to_string(++reportNumber_) + ' ';
  AppendFloat(payload_, latitude);
  payload_ += ' ';
  AppendFloat(payload_, longitude);
}

bool NatsCluster::SendToStation(StationKind kind, const std::string& callsign, std::string_view line) {
  const auto holder = directory_.LiveHolder(cluster::SessionKey(kind, callsign), cluster::SteadyClock::now());
  if (!holder || *holder == settings_.node) return false;
  payload_.assign(kind == StationKind::Pilot ? "P" : "A");
  payload_ += std::to_string(callsign.size()) + ' ' + callsign;
  payload_.append(line);
  Publish(prefix_ + ".n." + *holder, payload_);
  return true;
}

void NatsCluster::SendToAll(Broadcast what, std::string_view line) {
  payload_.assign(what == Broadcast::Notice ? "N" : "E");
  payload_.append(line);
  Publish(prefix_ + ".all", payload_);
}

RemoteList NatsCluster::RemoteStations(StationKind kind) const {
  return roster_.Stations(kind, directory_, settings_.node, cluster::SteadyClock::now());
}

void NatsCluster::Ticked() {
  roster_.Expire(cluster::SteadyClock::now(), kRosterAge);
  if (!connected_) return;
  const std::string subject = prefix_ + ".r." + settings_.node;
  for (const std::string& slice : cluster::EncodeRoster(state_, origin_, ++rosterNumber_, kRosterSliceBytes)) {
    Publish(subject, slice);
  }
}

std::chrono::milliseconds NatsCluster::RenewInterval() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(settings_.lease) / 3;
}

void NatsCluster::Renew() {
  for (auto& [key, claim] : claims_) {
    if (claim.open) WriteClaim(key, claim);
  }
  // Writes of plans and weather that found no broker are tried again at the same pace.
  plans_.Retry();
  weather_.Retry();
}

void NatsCluster::WeatherChanged(const WeatherOp& op) { weather_.Changed(op); }

bool NatsCluster::PlanFiled(std::size_t pilot, const std::string& plan) { return plans_.Filed(pilot, plan); }

void NatsCluster::PlanHandedBack(const std::string& pilot, const std::string& plan) {
  cluster::Writer w;
  w.Text(pilot).Text(plan);
  Publish(prefix_ + ".all", "F" + w.Result());
}

void NatsCluster::PlansPurged(DateTimeValue today) { plans_.Purged(today); }

// ---- Subscriptions for this node's stations ----

void NatsCluster::Listen(const std::string& subject) {
  auto& [subscription, count] = listening_[subject];
  if (count++ > 0 || !connection_) return;
  if (natsConnection_Subscribe(&subscription, connection_, subject.c_str(), OnLibraryMessage, &queue_) != NATS_OK) {
    subscription = nullptr;
  }
}

void NatsCluster::Unlisten(const std::string& subject) {
  const auto it = listening_.find(subject);
  if (it == listening_.end() || --it->second.second > 0) return;
  if (it->second.first) {
    natsSubscription_Unsubscribe(it->second.first);
    natsSubscription_Destroy(it->second.first);
  }
  listening_.erase(it);
}

std::string NatsCluster::CoarseSubject(int cell) const {
  const int columns = kCoarseGrid.Columns();
  return prefix_ + ".a." + std::to_string(cell / columns) + "." + std::to_string(cell % columns);
}

std::vector<std::string> NatsCluster::ReachSubjects(const cluster::Cover& cover) const {
  std::vector<std::string> subjects;
  if (cover.world) return {prefix_ + ".p.>"};
  for (const int row : cover.fullRows) subjects.push_back(prefix_ + ".p." + std::to_string(row) + ".*");
  for (const auto& [row, column] : cover.cells) {
    subjects.push_back(prefix_ + ".p." + std::to_string(row) + "." + std::to_string(column));
  }
  return subjects;
}

void NatsCluster::ListenCell(int& current, int cell) {
  if (current == cell) return;
  if (cell >= 0) Listen(CoarseSubject(cell));
  if (current >= 0) Unlisten(CoarseSubject(current));
  current = cell;
}

void NatsCluster::ListenReach(cluster::Cover& current, const cluster::Cover& wanted) {
  if (current == wanted) return;
  for (const std::string& subject : ReachSubjects(wanted)) Listen(subject);
  for (const std::string& subject : ReachSubjects(current)) Unlisten(subject);
  current = wanted;
}

NatsCluster::Listening& NatsCluster::ListeningOf(StationKind kind, std::size_t index) {
  auto& table = kind == StationKind::Pilot ? pilots_ : atcs_;
  if (table.size() <= index) table.resize(index + 1);
  return table[index];
}

// A station hears controllers' reports through the coarse cell it is in; a controller also hears
// pilots' reports through the fine cells its reach covers.
int NatsCluster::CoarseCell(const cluster::GlobePoint& at) {
  return kCoarseGrid.Row(at.latitude) * kCoarseGrid.Columns() + kCoarseGrid.Column(at.longitude);
}

cluster::GlobePoint NatsCluster::Place(StationKind kind, std::size_t index) {
  Listening& listening = ListeningOf(kind, index);
  if (kind == StationKind::Pilot) {
    const t_avion& pilot = state_.avions[index];
    const cluster::GlobePoint at = cluster::Fold(pilot.latitude, pilot.longitude);
    ListenCell(listening.cell, CoarseCell(at));
    return at;
  }
  const t_atc& atc = state_.atcs[index];
  const cluster::GlobePoint at = cluster::Fold(atc.latitude, atc.longitude);
  ListenCell(listening.cell, CoarseCell(at));
  const cluster::Cover reach = atc.range > 0 ? cluster::CellsWithin(at, cluster::ReachNm(atc.range), kFineGrid, kMaxReachCells)
                                             : cluster::Cover{};
  ListenReach(listening.reach, reach);
  return at;
}

void NatsCluster::Unplace(StationKind kind, std::size_t index) {
  Listening& listening = ListeningOf(kind, index);
  ListenCell(listening.cell, -1);
  ListenReach(listening.reach, cluster::Cover{});
}

const std::string& NatsCluster::CallsignOf(StationKind kind, std::size_t index) const {
  return kind == StationKind::Pilot ? state_.avions[index].callsign : state_.atcs[index].callsign;
}

}  // namespace kel
