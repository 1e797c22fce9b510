#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "http/StatusFeed.h"
#include "support/ProtocolFixture.h"

namespace kel::test {
namespace {

class StatusFeedTest : public ProtocolFixture {
 protected:
  StatusFeedTest() {
    for (int i = 0; i < 10; ++i) LoginPilot(std::string("P").append(std::to_string(i)));
  }

  boost::asio::io_context io;
  // Two stations a slice: ten pilots take five turns of the loop.
  std::shared_ptr<StatusFeed> feed = std::make_shared<StatusFeed>(io.get_executor(), state, "test", 2);
};

TEST_F(StatusFeedTest, ReadersShareOneBuildThatGivesTheLoopBackBetweenSlices) {
  std::vector<StatusFeed::Snapshot> got;
  feed->Get([&](const StatusFeed::Snapshot& s) { got.push_back(s); });
  feed->Get([&](const StatusFeed::Snapshot& s) { got.push_back(s); });
  EXPECT_TRUE(got.empty());
  // Queued behind the first slice: it runs while the build is under way.
  bool ranDuringBuild = false;
  boost::asio::post(io, [&] { ranDuringBuild = got.empty() && feed->Builds() == 0; });
  io.run();

  EXPECT_TRUE(ranDuringBuild);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(got[0]);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_NE(got[0]->find("\"P9\""), std::string::npos);
  EXPECT_EQ(feed->Builds(), 1u);
  // Within the second, a reader gets the same snapshot at once.
  StatusFeed::Snapshot later;
  feed->Get([&](const StatusFeed::Snapshot& s) { later = s; });
  EXPECT_EQ(later, got[0]);
  EXPECT_EQ(feed->Builds(), 1u);
}

TEST_F(StatusFeedTest, StopDropsWaitingReadersUncalledAndEndsTheBuild) {
  auto owned = std::make_shared<int>(0);
  bool called = false;
  feed->Get([&, owned](const StatusFeed::Snapshot&) { called = true; });
  io.run_one();  // the first slice
  feed->Stop();
  EXPECT_EQ(owned.use_count(), 1);  // the reader is gone, and what it held with it
  io.run();
  EXPECT_FALSE(called);
  EXPECT_EQ(feed->Builds(), 0u);
  feed->Get([&](const StatusFeed::Snapshot&) { called = true; });
  io.restart();
  io.run();
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace kel::test
