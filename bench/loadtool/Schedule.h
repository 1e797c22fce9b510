#pragma once

#include "Options.h"
#include "Report.h"
#include "Session.h"

namespace kel::load {

/// Runs one measured window: report k goes out at t0 + k / rate in a fixed shuffled rotation of
/// the senders, whatever has come back; then waits, bounded, for the outstanding lines.
WindowResult RunWindow(Session& session, ReportKind kind, double rate, double seconds, bool move);

}  // namespace kel::load
