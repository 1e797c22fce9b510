#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kel::test {

/// A free TCP port on 127.0.0.1 at the time of the call.
std::uint16_t FreeLoopbackPort();

/// A real NATS broker with JetStream on 127.0.0.1, its store in `storeDir`; killed when the
/// object goes. It can be stopped and started again on the same port and store.
class NatsBroker {
 public:
  NatsBroker(std::string storeDir, std::uint16_t port);
  ~NatsBroker();
  NatsBroker(const NatsBroker&) = delete;
  NatsBroker& operator=(const NatsBroker&) = delete;

  /// Starts the broker and waits (bounded) until it says it is ready; false if it did not.
  bool Start();
  /// Stops it with SIGTERM and waits for it to end (SIGKILL after 10 s).
  void Stop();
  std::string Url() const { return "nats://127.0.0.1:" + std::to_string(port_); }
  std::string Log() const;

 private:
  std::string dir_;
  std::uint16_t port_;
  pid_t pid_ = -1;
};

}  // namespace kel::test
