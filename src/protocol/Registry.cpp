/*
 * Looks up a pilot's handle by callsign, and checks whether a connection holds a slot or an active
 * pilot or controller session.
 */
#include "protocol/Registry.h"

namespace kel {

Handle Registry::FindPilotHandle(std::string_view callsign) const {
  const auto index = avions.Find(callsign);
  // A record found inactive still yields the last handle it held.
  return index ? avions[*index].handle : kNoHandle;
}

bool Registry::HoldsSession(Handle handle) const {
  return admin.HeldBy(handle) || controlAI.HeldBy(handle) || meteo.HeldBy(handle) ||
         avions.AnyActiveWithHandle(handle) || atcs.AnyActiveWithHandle(handle);
}

}  // namespace kel
