#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>

#include "cluster/PlanSharing.h"
#include "cluster/SharedPlans.h"
#include "cluster/SharedWeather.h"
#include "cluster/WeatherSharing.h"
#include "protocol/Housekeeping.h"
#include "support/NullClusterBus.h"
#include "support/ProtocolFixture.h"

namespace kel::test {
namespace {

using cluster::BucketWriter;
using cluster::Event;

// One node of the protocol in memory (the fixture's whole server), usable twice in one test.
struct MemoryNode : ProtocolFixture {
  void TestBody() override {}
  using ProtocolFixture::LinesTo;
  using ProtocolFixture::LoginAtc;
  using ProtocolFixture::LoginMeteo;
  using ProtocolFixture::LoginPilot;
  using ProtocolFixture::Send;
  using ProtocolFixture::state;
};

// A bucket held in memory that answers writes only when the test says so, in the order they
// came, as one broker would: so a test decides which of two racing writes lands first.
class MemoryBucket {
 public:
  struct Writer final : BucketWriter {
    MemoryBucket* bucket = nullptr;
    std::size_t index = 0;
    std::string node;
    bool online = true;
    bool Write(const std::string& b, const std::string& key, const std::string& value, std::uint64_t expected, bool erase,
               std::uint64_t id) override {
      if (!online) return false;
      bucket->writes_.push_back({index, b, key, value, expected, erase, id});
      return true;
    }
    bool Online() const override { return online; }
    const std::string& Node() const override { return node; }
  };

  /// Adds a node; its events go to `deliver`.
  Writer& Join(const std::string& node, std::function<void(const Event&)> deliver) {
    auto writer = std::make_unique<Writer>();
    writer->bucket = this;
    writer->index = writers_.size();
    writer->node = node;
    writers_.push_back(std::move(writer));
    deliver_.push_back(std::move(deliver));
    return *writers_.back();
  }

  std::size_t deletes = 0;  // deletes the bucket took

  /// Answers every waiting write, and the writes those answers cause, until none waits.
  void Settle() {
    while (!writes_.empty()) {
      const Pending w = writes_.front();
      writes_.pop_front();
      std::uint64_t& last = last_[w.key];
      Event ack;
      ack.type = Event::Type::Ack;
      ack.bucket = w.bucket;
      ack.subject = w.key;
      ack.id = w.id;
      ack.ok = w.expected == BucketWriter::kAnyRevision || w.expected == last;
      if (!ack.ok) ack.error = BucketWriter::kWrongLastRevision;
      if (ack.ok) {
        if (w.erase) ++deletes;
        last = ++sequence_;
        ack.revision = last;
        Event entry;
        entry.type = Event::Type::Entry;
        entry.bucket = w.bucket;
        entry.subject = w.key;
        entry.data = w.value;
        entry.deleted = w.erase;
        entry.revision = last;
        for (auto& deliver : deliver_) deliver(entry);
      }
      deliver_[w.from](ack);
    }
  }

 private:
  struct Pending {
    std::size_t from;
    std::string bucket, key, value;
    std::uint64_t expected;
    bool erase;
    std::uint64_t id;
  };
  std::vector<std::unique_ptr<Writer>> writers_;
  std::vector<std::function<void(const Event&)>> deliver_;
  std::deque<Pending> writes_;
  std::map<std::string, std::uint64_t> last_;
  std::uint64_t sequence_ = 0;
};

// The protocol's way to the shared stores, and nothing else of the cluster.
struct SharingBus final : NullClusterBus {
  cluster::WeatherSharing* sharing = nullptr;
  cluster::PlanSharing* plans = nullptr;
  void WeatherChanged(const WeatherOp& op) override {
    if (sharing) sharing->Changed(op);
  }
  bool PlanFiled(std::size_t pilot, const std::string& plan) override { return plans && plans->Filed(pilot, plan); }
  void PlansPurged(DateTimeValue today) override {
    if (plans) plans->Purged(today);
  }
};

// Two weather feeders change the board on two nodes at the same moment: both writes expect the
// same revision, one loses and is made again on top of the other, and both nodes end with the
// same board, each pilot having had both reports.
TEST(ClusterWeather, ChangesRacingOnTwoNodesEndInOneOrderEverywhere) {
  MemoryNode a, b;
  MemoryBucket bucket;
  std::unique_ptr<cluster::WeatherSharing> sharingA, sharingB;
  auto& writerA = bucket.Join("A", [&](const Event& e) { e.type == Event::Type::Ack ? sharingA->OnAck(e) : sharingA->OnEntry(e); });
  auto& writerB = bucket.Join("B", [&](const Event& e) { e.type == Event::Type::Ack ? sharingB->OnAck(e) : sharingB->OnEntry(e); });
  sharingA = std::make_unique<cluster::WeatherSharing>(a.state, writerA, "W");
  sharingB = std::make_unique<cluster::WeatherSharing>(b.state, writerB, "W");
  for (auto* sharing : {sharingA.get(), sharingB.get()}) {
    sharing->WatchStarted(true);
    sharing->Ready();
  }
  SharingBus busA, busB;
  busA.sharing = sharingA.get();
  busB.sharing = sharingB.get();
  a.state.cluster = &busA;
  b.state.cluster = &busB;
  const Handle pilotA = a.LoginPilot("PA"), pilotB = b.LoginPilot("PB");
  const Handle meteoA = a.LoginMeteo(), meteoB = b.LoginMeteo();

  a.Send(meteoA, "METAR:x:y:LFPG 1");
  b.Send(meteoB, "METAR:x:y:EGLL 1");
  b.Send(meteoB, "ZULU:x:y:14:30");
  bucket.Settle();

  EXPECT_EQ(a.state.metar.metarStations, (std::vector<std::string>{"LFPG", "EGLL"}));
  EXPECT_EQ(b.state.metar.metarStations, a.state.metar.metarStations);
  EXPECT_TRUE(a.state.zulu.zuluActive);
  const std::vector<std::string> expected{"METAR:LFPG 1", "METAR:EGLL 1", "ZULU:14:30"};
  auto weatherLines = [](const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const auto& line : lines) {
      if (line.starts_with("METAR:") || line.starts_with("ZULU:")) kept.push_back(line);
    }
    return kept;
  };
  EXPECT_EQ(weatherLines(a.LinesTo(pilotA)), expected);
  // B's own changes went to its pilot at once, A's when it arrived.
  EXPECT_EQ(weatherLines(b.LinesTo(pilotB)), (std::vector<std::string>{"METAR:EGLL 1", "ZULU:14:30", "METAR:LFPG 1"}));

  // The first node's rollover clears the cluster's board and clock; a report sent after it
  // stays through the other node's rollover of the same day.
  DailyRollover(a.state);
  bucket.Settle();
  EXPECT_EQ(b.state.metar.size(), 0u);
  EXPECT_FALSE(b.state.zulu.zuluActive);
  b.Send(meteoB, "METAR:x:y:LFBO 2");
  bucket.Settle();
  DailyRollover(b.state);
  bucket.Settle();
  EXPECT_EQ(a.state.metar.metarTexts, (std::vector<std::string>{"LFBO 2"}));
  EXPECT_EQ(b.state.metar.metarTexts, a.state.metar.metarTexts);

  // While the broker is away a change waits, and is written once it is back.
  writerA.online = false;
  a.Send(meteoA, "METAR:x:y:LFML 3");
  bucket.Settle();
  EXPECT_EQ(b.state.metar.size(), 1u);
  writerA.online = true;
  sharingA->Retry();
  bucket.Settle();
  EXPECT_EQ(b.state.metar.metarTexts, (std::vector<std::string>{"LFBO 2", "LFML 3"}));
}

// The store's order is that of first filing across the cluster, whatever node filed, and a
// filing that waits for the broker is shown where one server would show it.
TEST(ClusterPlans, TheCopyKeepsTheOrderOfFirstFilingAndShowsWaitingFilings) {
  cluster::PlanCopy copy;
  auto put = [&](const std::string& callsign, const std::string& plan, std::uint64_t order, std::uint64_t revision) {
    cluster::SharedPlan entry;
    ASSERT_TRUE(cluster::DecodePlan(cluster::EncodePlan({order, 0, callsign, callsign, plan, "n"}), revision, entry));
    copy.Apply(cluster::PlanKey(callsign), &entry, revision);
  };
  put("BBB", "b1", 0, 5);
  put("AAA", "a1", 0, 7);
  put("BBB", "b2", 5, 9);  // a later filing keeps the entry's place
  put("aaa", "stale", 0, 6);  // older than what the copy holds for that key: ignored
  copy.AddPending("ccc", "c1", "ccc");
  copy.AddPending("Aaa", "a2", "Aaa");
  FlightPlanStore store;
  copy.Rebuild(store);
  EXPECT_EQ(store.fpCallsigns, (std::vector<std::string>{"BBB", "AAA", "ccc"}));
  EXPECT_EQ(store.fpTexts, (std::vector<std::string>{"b2", "a2", "c1"}));
  EXPECT_EQ(cluster::PlanKey("AAA"), cluster::PlanKey("aaa"));

  copy.Apply(cluster::PlanKey("BBB"), nullptr, 10);
  copy.Rebuild(store);
  EXPECT_EQ(store.fpCallsigns, (std::vector<std::string>{"AAA", "ccc"}));
  EXPECT_TRUE(copy.Known(cluster::PlanKey("bbb")));
  EXPECT_FALSE(copy.Known(cluster::PlanKey("ccc")));
}

TEST(ClusterPlans, ValuesKeepEveryByteAndMalformedOnesAreRefused) {
  const cluster::SharedPlan entry{0, 0, "A:B\t\xE9", "a:b", std::string("x\0y\r\n", 5), "node-1"};
  cluster::SharedPlan back;
  ASSERT_TRUE(cluster::DecodePlan(cluster::EncodePlan(entry), 42, back));
  EXPECT_EQ(back.order, 42u);
  EXPECT_EQ(back.callsign, entry.callsign);
  EXPECT_EQ(back.plan, entry.plan);
  for (const std::string bad : {"", "0 3:abc", "x 1:a1:b1:c1:d", "0 9:a1:b1:c1:d", "0 1:a1:b1:c1:dtrailing"}) {
    EXPECT_FALSE(cluster::DecodePlan(bad, 1, back)) << bad;
  }
  cluster::SharedWeather state, decoded;
  cluster::WeatherChange change, decodedChange;
  change.op = WeatherOp{WeatherOp::Kind::Metar, "LFPG 1", 0};
  EXPECT_TRUE(cluster::Apply(state, change));
  EXPECT_TRUE(change.listChanged);
  ASSERT_TRUE(cluster::Decode(cluster::Encode(state, change), decoded, decodedChange));
  EXPECT_EQ(decoded.board.metarTexts, state.board.metarTexts);
  EXPECT_FALSE(cluster::Decode(cluster::Encode(state, change) + "x", decoded, decodedChange));
}

// A filing is acknowledged once the cluster's store holds it, and every node's file then holds
// it; without a broker it follows the local rule and is published later; one node a day purges
// the cluster's store.
TEST(ClusterPlans, AcknowledgedOnceStoredPublishedWhenBackPurgedOnce) {
  MemoryNode a, b;
  MemoryBucket bucket;
  std::unique_ptr<cluster::PlanSharing> plansA, plansB;
  auto& writerA = bucket.Join("A", [&](const Event& e) { e.type == Event::Type::Ack ? plansA->OnAck(e) : plansA->OnEntry(e); });
  auto& writerB = bucket.Join("B", [&](const Event& e) { e.type == Event::Type::Ack ? plansB->OnAck(e) : plansB->OnEntry(e); });
  plansA = std::make_unique<cluster::PlanSharing>(a.state, writerA, "P");
  plansB = std::make_unique<cluster::PlanSharing>(b.state, writerB, "P");
  SharingBus busA, busB;
  busA.plans = plansA.get();
  busB.plans = plansB.get();
  a.state.cluster = &busA;
  b.state.cluster = &busB;
  for (auto* plans : {plansA.get(), plansB.get()}) {
    plans->WatchStarted(true);
    plans->Ready();
  }
  const Handle pilot = a.LoginPilot("AFR1");
  const Handle tower = b.LoginAtc("TWR");
  a.Send(pilot, "$FPAFR1:S:old:x:x:x:13/12/2024");
  EXPECT_TRUE(a.LinesTo(pilot).size() == 1);  // the welcome only: not stored yet
  bucket.Settle();
  EXPECT_EQ(a.LinesTo(pilot).back(), "$ACUDEPOT:AFR1:FP d\xE9pos\xE9");
  EXPECT_EQ(b.LinesTo(tower).back(), "$FPAFR1:TWR:old:x:x:x:13/12/2024");
  EXPECT_EQ(b.state.flightPlans.fpCallsigns, std::vector<std::string>{"AFR1"});

  writerB.online = false;
  const Handle other = b.LoginPilot("BAW2");
  b.Send(other, "$FPBAW2:S:new:x:x:x:14/12/2024");
  EXPECT_EQ(b.LinesTo(other).back(), "$ACUDEPOT:BAW2:FP d\xE9pos\xE9");  // the local rule
  EXPECT_EQ(a.state.flightPlans.size(), 1u);
  writerB.online = true;
  plansB->Retry();
  bucket.Settle();
  EXPECT_EQ(a.state.flightPlans.fpCallsigns, (std::vector<std::string>{"AFR1", "BAW2"}));
  EXPECT_EQ(b.state.flightPlans.fpCallsigns, a.state.flightPlans.fpCallsigns);

  // 14/12/2024: the plan of the 13th goes, on both nodes, by one node's deletes.
  DailyRollover(a.state);
  DailyRollover(b.state);
  bucket.Settle();
  EXPECT_EQ(a.state.flightPlans.fpCallsigns, std::vector<std::string>{"BAW2"});
  EXPECT_EQ(b.state.flightPlans.fpCallsigns, std::vector<std::string>{"BAW2"});
  EXPECT_EQ(bucket.deletes, 1u);
}

}  // namespace
}  // namespace kel::test
