#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace kel::cluster {

/// Something the broker's client library told us, on one of its own threads.
struct Event {
  enum class Type { Message, Entry, Ack, Connected, Disconnected };
  Type type = Type::Message;
  std::string subject;  // Message: its subject; Entry and Ack: the bucket key
  std::string bucket;   // Entry and Ack: the bucket
  std::string data;     // Message: its payload; Entry: its value
  std::uint64_t revision = 0;
  std::uint64_t pending = 0;  // Entry: entries the watch has still to deliver
  bool deleted = false;       // Entry: a delete; Ack: of a delete
  bool ok = false;            // Ack
  int error = 0;              // Ack: the broker's error code
  std::uint64_t id = 0;       // Ack: the number the node gave the write
};

/// The one place where another thread meets the server: the client library's threads push what
/// they receive here and wake the loop, whose thread then takes it all at once. Nothing else of
/// the server is touched off the loop thread.
class InboundQueue {
 public:
  /// `wake` makes the loop thread call Drain soon; it may be called from any thread.
  using Wake = std::function<void()>;
  using Handler = std::function<void(Event&)>;

  InboundQueue(Wake wake, Handler handler) : wake_(std::move(wake)), handler_(std::move(handler)) {}

  /// Any thread.
  void Push(Event event);
  /// Loop thread: hands every queued event to the handler, in order.
  void Drain();
  /// Loop thread, before the loop runs: waits until `done` holds over what has been drained, at
  /// most `limit`; true when it held.
  bool DrainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

 private:
  Wake wake_;
  Handler handler_;
  std::mutex mutex_;
  std::condition_variable pushed_;
  std::deque<Event> events_;
  bool woken_ = false;  // a wake is on its way: later pushes need none
};

}  // namespace kel::cluster
