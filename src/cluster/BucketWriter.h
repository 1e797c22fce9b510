#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace kel::cluster {

/// What the shared stores need of the broker connection. Writes are asynchronous: each comes back
/// later, on the loop thread, as an acknowledgement event carrying the write's bucket, key and id.
class BucketWriter {
 public:
  /// A write that expects nothing of the key's last revision: the later write wins.
  static constexpr std::uint64_t kAnyRevision = std::numeric_limits<std::uint64_t>::max();

  /// The broker's error code in the acknowledgement of a write whose expected revision was not
  /// the key's last: another node wrote first.
  static constexpr int kWrongLastRevision = 10071;

  virtual ~BucketWriter() = default;
  /// Queues a put (or a delete) of the key; `expected` is the key's last revision the write
  /// requires (0: no entry at all; kAnyRevision: none). False when it could not even be queued
  /// (no broker): no acknowledgement comes then.
  virtual bool Write(const std::string& bucket, const std::string& key, const std::string& value,
                     std::uint64_t expected, bool erase, std::uint64_t id) = 0;
  /// Whether the broker is reachable now.
  virtual bool Online() const = 0;
  /// This node's name.
  virtual const std::string& Node() const = 0;
};

}  // namespace kel::cluster
