#include "Audience.h"

#include <algorithm>

namespace kel::load {

void Audience::ExpectForPilot(const Station& p, Ledger& ledger) const {
  // Controllers were connected first, so their ids already come in increasing order.
  for (const Station& a : stations_.Atcs()) {
    if (a.placed && conns_.Alive(a.conn) && a.reach.Covers(p.clat.value, p.clon.value, p.u, exact_)) {
      ledger.Expect(a.conn);
    }
  }
}

void Audience::ExpectForAtc(std::uint32_t atc, Ledger& ledger) const {
  for (std::uint32_t id : fanout_[atc]) {
    if (conns_.Alive(id)) ledger.Expect(id);
  }
}

void Audience::Rebuild() {
  // Nothing moves while controllers report, so each one's audience is fixed for the phase.
  const auto& atcs = stations_.Atcs();
  fanout_.assign(atcs.size(), {});
  for (std::size_t i = 0; i < atcs.size(); ++i) {
    const Reach& reach = atcs[i].reach;
    auto& list = fanout_[i];
    for (const Station& p : stations_.Pilots()) {
      if (p.placed && reach.Covers(p.clat.value, p.clon.value, p.u, exact_)) list.push_back(p.conn);
    }
    for (std::size_t j = 0; j < atcs.size(); ++j) {
      const Station& other = atcs[j];
      if (j != i && other.placed && reach.Covers(other.clat.value, other.clon.value, other.u, exact_)) {
        list.push_back(other.conn);
      }
    }
    std::sort(list.begin(), list.end());
  }
}

}  // namespace kel::load
