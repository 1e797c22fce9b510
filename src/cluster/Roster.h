#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cluster/Directory.h"
#include "protocol/RemoteStations.h"

namespace kel::cluster {

// Every node tells the others, once per housekeeping tick, what it holds of each of its live
// stations: a roster on a subject of its own, in slices of bounded size, since a node may hold
// thousands of stations and the broker bounds a message. Logins and logouts do not wait for the
// tick: the session bucket's watch tells them at once, and a claim carries what a station has at
// login (its connect time and login fields), so the administrator's lists are whole from the start.

/// The value of a claim in the session bucket: the node's name, a line end, then the station as
/// it is at login. Only the name decides who holds the callsign.
std::string ClaimValue(const std::string& node, const ServerState& state, StationKind kind, std::size_t index);
/// The node named in a claim's value (the whole value, if it has no line end).
std::string_view HolderOf(std::string_view value);

/// This node's live stations as the slices of one roster: pilots in table order, then
/// controllers. A slice ends at the first station past `sliceBytes`. `run` tells this run of the
/// node from an earlier one, `number` this roster from the run's others.
std::vector<std::string> EncodeRoster(const ServerState& state, std::uint64_t run, std::uint64_t number,
                                      std::size_t sliceBytes);

/// What this node knows of the other nodes' stations: each node's last whole roster, and the
/// stations claimed since. The session bucket's copy (Directory) has the last word on who is
/// live where; the roster only gives the details.
class Roster {
 public:
  /// A slice of `node`'s roster. Once every slice of a roster has come, in order, it replaces
  /// that node's list, but for the stations the node claimed after it made the roster, which
  /// stay; a roster missing a slice is dropped, and the next tick brings another.
  void Receive(const std::string& node, std::string_view slice, const Directory& directory,
               SteadyClock::time_point now);
  /// The watch saw a claim of `key` with this value: a station not yet listed under its node,
  /// or listed from an earlier session, gets listed with what the claim carries.
  void Claimed(const std::string& key, std::string_view value, SteadyClock::time_point now);
  /// Forgets the nodes that sent no whole roster within `age`: killed, or cut off.
  void Expire(SteadyClock::time_point now, SteadyClock::duration age);
  /// The stations of this kind that the directory holds live on the node that lists them, but
  /// `self`'s: nodes by name, each in its roster's order, then those claimed since.
  RemoteList Stations(StationKind kind, const Directory& directory, const std::string& self,
                      SteadyClock::time_point now) const;

 private:
  struct Item {
    std::string key;  // the session bucket's key of the station
    std::shared_ptr<const RemoteStation> station;
  };
  struct Node {
    std::vector<Item> items;
    std::unordered_map<std::string, std::size_t> indexOf;  // key -> its place in items
    SteadyClock::time_point renewed{};
    // The roster being put together from its slices.
    std::vector<Item> incoming;
    std::uint64_t run = 0;
    std::uint64_t number = 0;
    std::size_t nextSlice = 0;
    bool assembling = false;
  };

  void Replace(Node& node, const std::string& name, const Directory& directory, SteadyClock::time_point now);

  std::map<std::string, Node> nodes_;
};

}  // namespace kel::cluster
