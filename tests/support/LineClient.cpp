/*
 * Implements a blocking loopback TCP client over POSIX sockets that reads CR LF lines. Fill is the
 * only reader: it waits with poll up to a deadline, appends one recv chunk to the buffer, and
 * marks the peer closed on end of stream or error. ReadLine, WaitClosed and ReadUntilClosed each
 * loop on Fill against one deadline fixed on entry. A failed connect leaves the descriptor at -1,
 * so every later call does nothing.
 */
#include "support/LineClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kel::test {

LineClient::LineClient(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Closing here sets fd_ to -1, which is what Connected reports as false.
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) Close();
}

LineClient::~LineClient() { Close(); }

void LineClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void LineClient::SendRaw(const std::string& bytes) {
  std::size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE; a short
    // write loops on the remaining bytes.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool LineClient::Fill(std::chrono::steady_clock::time_point deadline) {
  if (fd_ < 0 || peerClosed_) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The remaining time is truncated to whole milliseconds, so less than 1 ms left counts as timed
  // out.
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[4096];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    peerClosed_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> LineClient::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const std::size_t end = buffer_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      // Removes the line and its two-byte terminator: "A\r\nB" leaves "B".
      buffer_.erase(0, end + 2);
      return line;
    }
    if (!Fill(deadline)) return std::nullopt;
  }
}

bool LineClient::WaitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!peerClosed_) {
    // Fill also returns false on timeout or poll failure without setting peerClosed_, and only
    // that case gives up.
    if (!Fill(deadline) && !peerClosed_) return false;
  }
  return true;
}

std::string LineClient::ReadUntilClosed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Reads until timeout or close; buffered bytes, a partial last line included, are returned as
  // they are.
  while (Fill(deadline)) {
  }
  return std::move(buffer_);
}

}  // namespace kel::test
