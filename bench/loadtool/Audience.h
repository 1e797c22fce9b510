#pragma once

#include <cstdint>
#include <vector>

#include "Accounting.h"
#include "Connections.h"
#include "Placement.h"

namespace kel::load {

/// Who must receive a report, by the server's distance rule: a pilot report reaches every
/// controller whose doubled range exceeds its distance; a controller report every pilot and
/// other controller within twice the sender's range. Only logged-in, placed stations count.
class Audience {
 public:
  Audience(const Placement& stations, const Connections& conns, bool exactDistance)
      : stations_(stations), conns_(conns), exact_(exactDistance) {}

  /// Lists in `ledger` the controllers that must hear `pilot`'s report.
  void ExpectForPilot(const Station& pilot, Ledger& ledger) const;
  /// Lists in `ledger` the stations that must hear controller `atc`'s report.
  void ExpectForAtc(std::uint32_t atc, Ledger& ledger) const;
  /// Recomputes every controller's audience; call it whenever stations have moved.
  void Rebuild();

 private:
  const Placement& stations_;
  const Connections& conns_;
  bool exact_;
  std::vector<std::vector<std::uint32_t>> fanout_;  // per controller: connection ids within reach
};

}  // namespace kel::load
