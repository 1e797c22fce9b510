/*
 * Keeps a stop flag that a signal handler sets and the run loop checks.
 */
#include "RunControl.h"

#include <signal.h>

namespace kel::load {
namespace {

volatile sig_atomic_t g_stopRequested = 0;

}  // namespace

void RequestStop() { g_stopRequested = 1; }

bool StopRequested() { return g_stopRequested != 0; }

}  // namespace kel::load
