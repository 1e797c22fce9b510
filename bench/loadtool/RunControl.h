#pragma once

#include <stdexcept>
#include <string>

namespace kel::load {

/// Ends the run early; `status` is the exit status to return.
struct Abort : std::runtime_error {
  Abort(int status, const std::string& why) : std::runtime_error(why), status(status) {}
  int status;
};

/// Set from a signal handler: the run stops at the next event and cleans up.
void RequestStop();
/// Whether a stop was requested.
bool StopRequested();

}  // namespace kel::load
