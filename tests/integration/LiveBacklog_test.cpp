#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "http/HttpServer.h"
#include "support/ProtocolFixture.h"

namespace kel::test {
namespace {

// A raw WebSocket client whose receive buffer is tiny, so what it does not read backs up at once.
int OpenLiveReader(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
  const std::string upgrade =
      "GET /api/v1/live HTTP/1.1\r\nHost: t\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  ::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
  return fd;
}

class LiveBacklogTest : public ProtocolFixture {
 protected:
  // Enough stations that one snapshot (megabytes) fills the socket buffers on its own.
  void FillWithPilots(int count) {
    for (int i = 0; i < count; ++i) {
      std::string callsign = std::to_string(i);
      callsign.insert(0, 1, 'P');
      const std::size_t index = state.AppendPilot(callsign);
      state.avions[index].active = true;
      state.avions[index].lastReport.assign(200, 'r');
    }
  }
};

TEST_F(LiveBacklogTest, AReaderThatDoesNotReadIsClosedAndOneThatReadsIsNot) {
  FillWithPilots(20000);
  boost::asio::io_context io;
  HttpSettings settings;
  settings.enabled = true;
  HttpServer http(io, state, settings, "test");
  ASSERT_FALSE(http.Listen());

  const int stuck = OpenLiveReader(http.Port());
  const int reading = OpenLiveReader(http.Port());
  ASSERT_GE(stuck, 0);
  ASSERT_GE(reading, 0);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char chunk[65536];
    while (!done) {
      pollfd p{reading, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0 && ::recv(reading, chunk, sizeof chunk, 0) <= 0) break;
    }
  });
  // Snapshots come once a second; the limit is two waiting, so the stuck reader goes within a
  // few seconds once its first snapshot has filled the buffers.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (http.Stats().liveReadersDropped == 0 && std::chrono::steady_clock::now() < deadline) {
    io.run_for(std::chrono::milliseconds(100));
  }
  io.run_for(std::chrono::milliseconds(500));
  EXPECT_EQ(http.Stats().liveReadersDropped, 1u);
  EXPECT_EQ(http.Stats().liveReaders, 1u);
  done = true;
  reader.join();
  ::close(stuck);
  ::close(reading);
  http.Stop();
  io.run_for(std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace kel::test
