#include "protocol/Registry.h"

namespace kel {

Handle Registry::FindPilotHandle(std::string_view callsign) const {
  const auto index = avions.Find(callsign);
  return index ? avions[*index].handle : kNoHandle;
}

}  // namespace kel
