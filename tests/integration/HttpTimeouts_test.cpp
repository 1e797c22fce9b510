#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "http/HttpServer.h"
#include "support/ProtocolFixture.h"

namespace kel::test {
namespace {

namespace beast = boost::beast;

// A raw client: connects, sends what it is given, and collects what comes back without blocking.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return connected_; }
  void Send(const std::string& text) { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  /// Whether the server has closed the connection; reads what has come meanwhile.
  bool Closed() {
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        received_.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
  }
  const std::string& Received() const { return received_; }

 private:
  int fd_;
  bool connected_ = false;
  std::string received_;
};

// The opcodes of the WebSocket frames that follow the server's handshake answer.
std::vector<int> FrameOpcodes(const std::string& received) {
  std::vector<int> opcodes;
  const auto byte = [&](std::size_t i) -> std::uint64_t { return static_cast<unsigned char>(received[i]); };
  std::size_t at = received.find("\r\n\r\n");
  if (at == std::string::npos) return opcodes;
  for (at += 4; at + 2 <= received.size();) {
    std::uint64_t length = byte(at + 1) & 0x7F;
    std::size_t header = 2;
    if (length >= 126) {
      header = length == 126 ? 4 : 10;
      if (at + header > received.size()) break;
      length = 0;
      for (std::size_t i = 2; i < header; ++i) length = length << 8 | byte(at + i);
    }
    opcodes.push_back(static_cast<int>(byte(at) & 0x0F));
    at += header + length;
  }
  return opcodes;
}

// The HTTP side runs in the test's own loop, with its timeouts cut to a second.
HttpSettings ShortTimeouts() {
  HttpSettings settings;
  settings.enabled = true;
  settings.limits.requestTimeout = std::chrono::seconds(1);
  settings.limits.liveIdleTimeout = std::chrono::seconds(1);
  return settings;
}

class HttpTimeoutsTest : public ProtocolFixture {
 protected:
  void SetUp() override { ASSERT_FALSE(http.Listen()); }

  void TearDown() override {
    http.Stop();
    io.run_for(std::chrono::milliseconds(100));
  }

  // Turns the loop until `done` holds, for at most ten seconds; `between` runs every turn.
  void RunUntil(const std::function<bool()>& done, const std::function<void()>& between = [] {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      io.run_for(std::chrono::milliseconds(20));
      between();
    }
  }

  boost::asio::io_context io;
  HttpServer http{io, state, ShortTimeouts(), "test"};
};

// The limit is on the whole request, not on each read: bytes that trickle in do not keep a
// connection open.
TEST_F(HttpTimeoutsTest, AClientThatStallsOrTricklesItsRequestIsClosedUnanswered) {
  RawClient stalled(http.Port()), trickling(http.Port());
  ASSERT_TRUE(stalled.Connected());
  ASSERT_TRUE(trickling.Connected());
  stalled.Send("GET / HTTP/1.1\r\n");
  trickling.Send("GET / HTTP/1.1\r\nX-Pad: ");
  auto nextByte = std::chrono::steady_clock::now();
  RunUntil([&] { return stalled.Closed() && trickling.Closed(); },
           [&] {
             if (std::chrono::steady_clock::now() < nextByte) return;
             trickling.Send("a");
             nextByte += std::chrono::milliseconds(200);
           });
  EXPECT_TRUE(stalled.Closed());
  EXPECT_TRUE(trickling.Closed());
  EXPECT_EQ(stalled.Received(), "");
  EXPECT_EQ(trickling.Received(), "");
}

// Both readers get snapshots; only the one whose client answers the server's pings stays.
TEST_F(HttpTimeoutsTest, ALiveReaderThatAnswersNoPingIsClosedAndOneThatAnswersStays) {
  RawClient silent(http.Port());
  ASSERT_TRUE(silent.Connected());
  silent.Send("GET /api/v1/live HTTP/1.1\r\nHost: t\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");

  // Beast's client answers pings as it reads.
  beast::websocket::stream<beast::tcp_stream> answering(io);
  beast::flat_buffer incoming;
  bool answeringFailed = false;
  std::size_t answeringMessages = 0;
  std::function<void()> read = [&] {
    answering.async_read(incoming, [&](beast::error_code ec, std::size_t) {
      if (ec) {
        answeringFailed = true;
        return;
      }
      ++answeringMessages;
      incoming.clear();
      read();
    });
  };
  beast::get_lowest_layer(answering).connect({boost::asio::ip::make_address("127.0.0.1"), http.Port()});
  answering.async_handshake("127.0.0.1", "/api/v1/live", [&](beast::error_code ec) {
    if (ec) answeringFailed = true;
    if (!ec) read();
  });

  RunUntil([&] { return silent.Closed(); });
  io.run_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(silent.Closed());
  const std::vector<int> opcodes = FrameOpcodes(silent.Received());
  EXPECT_NE(std::find(opcodes.begin(), opcodes.end(), 0x9), opcodes.end()) << "no ping before the close";
  EXPECT_EQ(http.Stats().liveReadersDropped, 0u);  // not closed for falling behind
  EXPECT_FALSE(answeringFailed);
  EXPECT_GE(answeringMessages, 1u);
  EXPECT_EQ(http.Stats().liveReaders, 1u);
  beast::get_lowest_layer(answering).close();
  io.run_for(std::chrono::milliseconds(100));  // the pending read ends while its locals live
}

}  // namespace
}  // namespace kel::test
