#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "http/HttpSettings.h"
#include "http/Metrics.h"
#include "http/StatusFeed.h"

namespace kel {

/// Something the server can close at shutdown.
class HttpPeer {
 public:
  virtual ~HttpPeer() = default;
  /// Closes the connection; its pending handlers then end on their own.
  virtual void Close() = 0;
  /// Queues a snapshot of the feed (live readers only).
  virtual void Push(const StatusFeed::Snapshot&) {}
};

/// What the listener and its sessions share. Sessions hold it by shared_ptr, so it outlives the
/// listener when their last handlers run at the io_context's destruction; `state` is only read
/// while `open` is true.
struct HttpContext {
  HttpContext(boost::asio::any_io_executor executor, const ServerState& s, HttpSettings config, std::string version)
      : state(s),
        settings(std::move(config)),
        feed(std::make_shared<StatusFeed>(std::move(executor), s, std::move(version))) {}

  const ServerState& state;
  HttpSettings settings;
  std::shared_ptr<StatusFeed> feed;  // shared with the build's slices waiting in the loop
  HttpStats stats;
  bool open = true;
  std::uint64_t nextPeerId = 1;
  std::unordered_map<std::uint64_t, std::weak_ptr<HttpPeer>> peers;  // every open connection
  std::unordered_map<std::uint64_t, std::weak_ptr<HttpPeer>> live;   // the live readers among them
};

}  // namespace kel
