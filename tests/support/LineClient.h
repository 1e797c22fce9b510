#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kel::test {

/// A blocking TCP client on 127.0.0.1 that speaks in CR LF lines; every wait is bounded.
class LineClient {
 public:
  explicit LineClient(std::uint16_t port);
  ~LineClient();
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  /// Sends bytes as they are.
  void SendRaw(const std::string& bytes);
  /// Sends the line followed by CR LF.
  void SendLine(const std::string& line) { SendRaw(line + "\r\n"); }
  /// The next line without its CR LF, or nothing when none came in time or the peer closed.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  /// True when the peer closes within the timeout (lines still pending are read and dropped).
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  /// Everything the peer sends until it closes, within the timeout (what came so far otherwise).
  std::string ReadUntilClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  /// Closes our end.
  void Close();

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffer_;
  bool peerClosed_ = false;
};

}  // namespace kel::test
