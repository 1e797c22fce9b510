/*
 * Tests TcpServer on the test's own thread with an EventLoop, real loopback clients from
 * LineClient, and RecordingEvents, which turns each callback into a "handle event" string. The
 * fixture listens on a system-chosen port with NetLimits{16, 64}, which the tests treat as a
 * 16-byte cap on an unfinished incoming line and a 64-byte cap on queued outgoing bytes. The tests
 * check line reassembly across reads, handle numbering, both caps, how closing interacts with
 * queued sends, large bursts in both directions, and that Stop closes connections without
 * disconnect events.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "net/TcpServer.h"
#include "support/LineClient.h"
#include "support/LoopTurns.h"

namespace kel::test {
namespace {

/// Records the facility's events as text, so a test reads them in order.
class RecordingEvents final : public ConnectionEvents {
 public:
  void ClientConnect(Handle h, const std::string& address) override { Add(h, "connect " + address); }
  // The line is recorded before onLine runs, so a hook that closes or sends always comes after its
  // own line in events.
  void ClientLine(Handle h, const std::string&, std::string_view line) override {
    Add(h, "line " + std::string(line));
    if (onLine) onLine(h, line);
  }
  void ClientDisconnect(Handle h, const std::string&) override { Add(h, "disconnect"); }
  void ClientError(Handle h, const std::string&, const std::string& description) override {
    Add(h, "error " + description);
  }

  std::vector<std::string> events;
  std::function<void(Handle, std::string_view)> onLine;

 private:
  void Add(Handle h, const std::string& what) { events.push_back(std::to_string(h) + " " + what); }
};

// The server runs on the test's thread; clients block on their own, so the loop runs in short
// slices until a condition holds or a bounded time has passed.
class TcpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.SetEvents(events);
    // Port 0 asks for any free port; a false result is success here.
    ASSERT_FALSE(server.Listen(0));
  }

  void RunUntil(const std::function<bool()>& done) { test::RunUntil(io, done); }

  bool Has(const std::string& event) const {
    return std::find(events.events.begin(), events.events.end(), event) != events.events.end();
  }

  EventLoop io;
  RecordingEvents events;
  TcpServer server{io, NetLimits{16, 64}};
};

TEST_F(TcpServerTest, LinesAreReassembledAcrossReadsAndHandledBeforeTheDisconnect) {
  {
    LineClient client(server.Port());
    // The RunFor pauses aim to make these separate reads. "c\r" and "\n" in different reads still
    // end a single line "abc", and the lone CR in "xy\rz" also ends a line.
    client.SendRaw("ab");
    RunUntil([&] { return Has("1 connect 127.0.0.1"); });
    RunFor(io, std::chrono::milliseconds(20));
    client.SendRaw("c\r");
    RunFor(io, std::chrono::milliseconds(20));
    client.SendRaw("\nxy\rz\r\n");
  }
  // Leaving the scope closed the client, and every line must be reported before the disconnect.
  RunUntil([&] { return Has("1 disconnect"); });
  EXPECT_EQ(events.events,
            (std::vector<std::string>{"1 connect 127.0.0.1", "1 line abc", "1 line xy", "1 line z", "1 disconnect"}));
}

TEST_F(TcpServerTest, HandlesAreNeverGivenTwice) {
  for (int i = 0; i < 3; ++i) {
    LineClient client(server.Port());
    // Pass i waits for event 2i+1 and then 2i+2, e.g. pass 1 waits for 3 and then 4 events, so
    // each handle appears only after the previous one disconnected.
    RunUntil([&] { return events.events.size() == static_cast<std::size_t>(2 * i + 1); });
    client.Close();
    RunUntil([&] { return events.events.size() == static_cast<std::size_t>(2 * i + 2); });
  }
  EXPECT_EQ(events.events, (std::vector<std::string>{"1 connect 127.0.0.1", "1 disconnect", "2 connect 127.0.0.1",
                                                     "2 disconnect", "3 connect 127.0.0.1", "3 disconnect"}));
}

TEST_F(TcpServerTest, AnOverlongUnfinishedLineClosesTheConnectionAsAReceiveError) {
  LineClient client(server.Port());
  // "0123456789abcdefXYZ" is 19 bytes with no line ending, past the 16-byte cap, while the
  // complete "short" line before it is still delivered.
  client.SendRaw("short\r\n0123456789abcdefXYZ");
  RunUntil([&] { return Has("1 disconnect"); });
  EXPECT_EQ(events.events,
            (std::vector<std::string>{"1 connect 127.0.0.1", "1 line short",
                                      "1 error Reading Socket Error n\xB0" "10040 : Message trop long.", "1 disconnect"}));
  EXPECT_TRUE(client.WaitClosed());
}

TEST_F(TcpServerTest, AnOutboundBacklogPastTheLimitIsAFailedSend) {
  LineClient client(server.Port());
  RunUntil([&] { return Has("1 connect 127.0.0.1"); });
  // Queued within one turn of the loop, so nothing has left yet: 3 x 22 bytes pass 64.
  for (int i = 0; i < 3; ++i) server.SendLine(1, "12345678901234567890");
  // Checked without running the loop, so the error and the disconnect are reported inside the
  // third SendLine call.
  EXPECT_EQ(events.events, (std::vector<std::string>{"1 connect 127.0.0.1",
                                                     "1 error Writing Socket Error n\xB0" "10055 : No buffer space available.",
                                                     "1 disconnect"}));
  EXPECT_FALSE(server.IsConnected(1));
}

TEST_F(TcpServerTest, LinesOfAReadAfterAHandlerClosedTheConnectionAreDropped) {
  events.onLine = [&](Handle h, std::string_view line) {
    // Closing from inside the handler must drop "ghost", which arrived in the same read.
    if (line == "bye") server.CloseClient(h);
  };
  LineClient client(server.Port());
  client.SendRaw("a\r\nbye\r\nghost\r\n");
  RunUntil([&] { return Has("1 disconnect"); });
  EXPECT_EQ(events.events,
            (std::vector<std::string>{"1 connect 127.0.0.1", "1 line a", "1 line bye", "1 disconnect"}));
}

TEST_F(TcpServerTest, CloseClientDeliversWhatWasQueuedAndDisconnectsAtOnce) {
  LineClient client(server.Port());
  RunUntil([&] { return Has("1 connect 127.0.0.1"); });
  server.SendLine(1, "goodbye");
  server.CloseClient(1);
  // The disconnect is reported at once inside CloseClient, and the repeated CloseClient below adds
  // nothing.
  EXPECT_TRUE(Has("1 disconnect"));
  server.CloseClient(1);
  EXPECT_EQ(std::count(events.events.begin(), events.events.end(), "1 disconnect"), 1);
  // The client still receives the line queued before the close.
  EXPECT_EQ(client.ReadLine(), "goodbye");
  EXPECT_TRUE(client.WaitClosed());
}

TEST_F(TcpServerTest, LinesSentInOneTurnLeaveTogetherAndInOrder) {
  LineClient client(server.Port());
  RunUntil([&] { return Has("1 connect 127.0.0.1"); });
  server.SendLine(1, "one");
  server.SendLine(1, "two");
  server.SendLine(7, "nobody");  // no such connection: nothing happens
  RunFor(io, std::chrono::milliseconds(50));
  EXPECT_EQ(client.ReadLine(), "one");
  EXPECT_EQ(client.ReadLine(), "two");
}

TEST_F(TcpServerTest, LinesQueuedWhileAReadIsHandledLeaveWhenItEndsInOrder) {
  LineClient client(server.Port());
  RunUntil([&] { return Has("1 connect 127.0.0.1"); });
  std::vector<std::optional<std::string>> arrivedMeanwhile;
  events.onLine = [&](Handle h, std::string_view line) {
    // A zero timeout only checks what has already arrived; three empty results show no reply
    // leaves while the read is being handled.
    arrivedMeanwhile.push_back(client.ReadLine(std::chrono::milliseconds(0)));
    server.SendLine(h, "re " + std::string(line));
  };
  client.SendRaw("a\r\nb\r\nc\r\n");  // one write: one read
  // Four events are the connection plus the three lines.
  RunUntil([&] { return events.events.size() == 4; });
  EXPECT_EQ(arrivedMeanwhile, std::vector<std::optional<std::string>>(3));
  EXPECT_EQ(client.ReadLine(), "re a");
  EXPECT_EQ(client.ReadLine(), "re b");
  EXPECT_EQ(client.ReadLine(), "re c");
}

TEST_F(TcpServerTest, AReadFarLongerThanAReportIsHandledWholeAndInOrder) {
  LineClient client(server.Port());
  RunUntil([&] { return Has("1 connect 127.0.0.1"); });
  std::string burst;
  std::vector<std::string> expected = {"1 connect 127.0.0.1"};
  // 3000 lines of up to 11 bytes each, sent in one write, must all arrive as separate events in
  // order.
  for (int i = 0; i < 3000; ++i) {
    const std::string line = "line " + std::to_string(i);
    burst += line + "\r\n";
    expected.push_back("1 line " + line);
  }
  client.SendRaw(burst);
  RunUntil([&] { return events.events.size() == expected.size(); });
  EXPECT_EQ(events.events, expected);
}

// Far more than the socket buffers hold, queued in one go: the rest waits for the peer to read,
// leaves in order as it does, and later lines still go out once the backlog is gone.
TEST_F(TcpServerTest, ABacklogThePeerHasNotTakenLeavesInOrderAsItReads) {
  // A second server on the same loop with a 64 MiB backlog cap. The loop must keep running on this
  // thread while the reader thread blocks, or the queued data never drains.
  TcpServer roomy{io, NetLimits{16, 64 * 1024 * 1024}};
  ServerCounters counters;
  roomy.SetCounters(counters);
  roomy.SetEvents(events);
  ASSERT_FALSE(roomy.Listen(0));
  LineClient client(roomy.Port());
  RunUntil([&] { return Has("1 connect 127.0.0.1"); });
  constexpr int kLines = 20000;
  const std::string filler(1000, 'x');
  // About 20000 × 1005 bytes, roughly 20 MB, stays under the 64 MiB cap.
  for (int i = 0; i < kLines; ++i) roomy.SendLine(1, std::to_string(i) + filler);
  std::atomic<int> inOrder{0};
  std::atomic<bool> finished{false};
  std::thread reader([&] {
    // Stops at the first mismatch, so inOrder counts only the prefix that arrived in order.
    for (int i = 0; i < kLines && client.ReadLine() == std::to_string(i) + filler; ++i) ++inOrder;
    finished = true;
  });
  RunUntil([&] { return finished.load(); });
  reader.join();
  EXPECT_EQ(inOrder.load(), kLines);
  // A largest backlog above 1 MiB shows the data really waited in the queue rather than fitting in
  // the socket buffers.
  EXPECT_GT(counters.largestBacklog, 1024u * 1024u);
  roomy.SendLine(1, "after");
  RunFor(io, std::chrono::milliseconds(50));
  EXPECT_EQ(client.ReadLine(), "after");
  EXPECT_TRUE(roomy.IsConnected(1));
}

TEST_F(TcpServerTest, StopClosesEveryConnectionWithoutDisconnectEvents) {
  LineClient client(server.Port());
  RunUntil([&] { return Has("1 connect 127.0.0.1"); });
  server.Stop();
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_EQ(events.events, std::vector<std::string>{"1 connect 127.0.0.1"});
  // After Stop the server reports port 0.
  EXPECT_EQ(server.Port(), 0);
}

}  // namespace
}  // namespace kel::test
