#pragma once

#include <cstddef>

#include "protocol/ServerState.h"

namespace kel {

/// At a pilot's login: gives the stored plan (if any) to the pilot and the active controllers.
void HandBackFlightPlan(ServerState& s, std::size_t pilot);
/// After a controller's login: sends it the plan every pilot record holds, then clears the flag.
void PushFlightPlans(ServerState& s, std::size_t atc);

}  // namespace kel
