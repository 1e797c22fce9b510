#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/LocalTimes.h"
#include "protocol/ServerState.h"

namespace kel {

/// What the status document says that the protocol's state does not hold.
struct StatusContext {
  std::string version;
  /// The moment the document is finished: its `now` and the server's uptime.
  std::chrono::system_clock::time_point now;
};

/// Writes the status document a slice of stations at a time, so that its caller can give the
/// loop back between slices. Each station is written as it is when its slice is written. A
/// record is reached by its index in its table, which never shrinks nor reorders: a station that
/// logs off meanwhile is written once or not at all, never twice, and nothing is kept across
/// slices but the index. Reads the state only; never writes an address, a handle or a password.
/// In a cluster the other nodes' stations follow this node's, as they are when the build
/// begins, and every station and the server carry their node's name; a standalone document has
/// no node at all.
class StatusBuilder {
 public:
  /// Starts a document; `expectedBytes` (the last one's size) saves the slices growing it.
  StatusBuilder(const ServerState& state, std::size_t expectedBytes = 0);

  /// Writes up to `stations` more active stations (visiting at most sixteen records per
  /// station); true once every pilot and controller is written.
  bool Step(std::size_t stations);
  /// Ends the document with the METAR board and the server; only after Step returned true.
  std::string Finish(const StatusContext& context);

 private:
  template <typename Table, typename Write>
  std::size_t WriteSome(const Table& table, std::size_t& count, std::size_t budget, Write write);
  std::size_t WriteRemote(const RemoteList& list, std::size_t& count, std::size_t budget);
  /// Moves on to the next list.
  void Next();

  const ServerState& state_;
  std::string out_;
  LocalTimes times_;
  std::string node_;  // this node's name; empty when standalone
  RemoteList remotePilots_;
  RemoteList remoteControllers_;
  int list_ = 0;          // local pilots, remote pilots, local controllers, remote controllers
  std::size_t next_ = 0;  // the next record of the list being written
  std::size_t pilots_ = 0;
  std::size_t controllers_ = 0;
};

/// The whole status document in one go: the server, every active pilot and controller, the
/// METAR board. Texts become UTF-8.
std::string BuildStatusJson(const ServerState& state, const StatusContext& context);

}  // namespace kel
