/*
 * Runs a nats-server binary, whose path is the compiled-in KEL_NATS_SERVER, as a child process
 * with JetStream on loopback, its log written into the store directory. Start forks and execs it,
 * then polls the log for its ready line. Stop sends SIGTERM, then SIGKILL, and pid_ is -1 whenever
 * no child is running.
 */
#include "integration/NatsBroker.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace kel::test {

// Binding to port 0 lets the kernel choose a port, which is read back before the socket closes.
// Another process may take it before the broker binds.
std::uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

NatsBroker::NatsBroker(std::string storeDir, std::uint16_t port) : dir_(std::move(storeDir)), port_(port) {}

NatsBroker::~NatsBroker() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool NatsBroker::Start() {
  const std::string log = dir_ + "/nats.log";
  ::unlink(log.c_str());
  // The arguments are built before fork, so the child only points into these strings.
  std::vector<std::string> args{KEL_NATS_SERVER, "-js", "-a", "127.0.0.1", "-p", std::to_string(port_),
                                "-sd", dir_ + "/store", "-l", log};
  pid_ = ::fork();
  if (pid_ == 0) {
    // The child discards its stdout and stderr, and exits with 127 if execv fails.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(KEL_NATS_SERVER, argv.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Log().find("Server is ready") != std::string::npos) return true;
    // The child ended before it was ready. waitpid reaps it and Start reports failure.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void NatsBroker::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // 200 polls of 50 ms give the 10 s grace period before SIGKILL.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string NatsBroker::Log() const {
  std::ifstream in(dir_ + "/nats.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kel::test
