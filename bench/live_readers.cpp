// N readers of the server's live feed (/api/v1/live), for load runs next to kel_load: each
// reads every snapshot and drops it, as a map page would. Bounded: ends after --seconds.
//   kel_live_readers --port HTTP_PORT --readers 10 --seconds 30
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

// Any flag that is not given keeps its default. A port of 0 means none was given.
struct Options {
  unsigned short port = 0;
  int readers = 10;
  int seconds = 30;
};

// Same pair-wise parsing as elsewhere: unknown names are skipped along with their values, and atoi
// gives 0 for text that is not a number.
Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--port")) options.port = static_cast<unsigned short>(std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--readers")) options.readers = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--seconds")) options.seconds = std::atoi(argv[i + 1]);
  }
  return options;
}

// Each reader thread gets its own Tally and is the only one to write it. main reads it only after
// join, so no locking is needed.
struct Tally {
  long messages = 0;
  long long bytes = 0;
};

// Runs one reader until the deadline; a socket timeout keeps every read bounded.
void Read(const Options& options, std::chrono::steady_clock::time_point deadline, Tally& tally) {
  try {
    asio::io_context io;
    websocket::stream<asio::ip::tcp::socket> ws(io);
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), options.port});
    // Set before the handshake, so the timeout covers the handshake too. After two seconds of
    // silence a read fails and throws, which ends this reader. Each reader therefore stops at most
    // about two seconds after the deadline.
    timeval timeout{2, 0};
    ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ws.handshake("127.0.0.1", "/api/v1/live");
    boost::beast::flat_buffer buffer;
    while (std::chrono::steady_clock::now() < deadline) {
      // Each read returns the size of one whole message. Clearing the buffer afterwards keeps
      // memory at one message.
      tally.bytes += static_cast<long long>(ws.read(buffer));
      ++tally.messages;
      buffer.clear();
    }
  } catch (const std::exception& failure) {
    std::cerr << "kel_live_readers: " << failure.what() << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  if (options.port == 0) {
    std::cerr << "usage: kel_live_readers --port HTTP_PORT [--readers 10] [--seconds 30]\n";
    return 2;
  }
  // All readers share one deadline, so they stop together even though their threads start at
  // different times.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
  std::vector<Tally> tallies(static_cast<std::size_t>(options.readers));
  std::vector<std::thread> threads;
  // tallies is sized before any thread starts and is never resized, so the references handed to
  // the threads stay valid.
  for (Tally& tally : tallies) threads.emplace_back(Read, std::cref(options), deadline, std::ref(tally));
  for (std::thread& thread : threads) thread.join();
  long messages = 0;
  long long bytes = 0;
  for (const Tally& tally : tallies) {
    messages += tally.messages;
    bytes += tally.bytes;
  }
  std::cout << "live readers: " << options.readers << ", snapshots read: " << messages << ", bytes: " << bytes << '\n';
  return 0;
}
