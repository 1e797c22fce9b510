#pragma once

#include <chrono>
#include <functional>

#include "net/EventLoop.h"

namespace kel::test {

/// Runs the loop for about `duration` (an Asio timer stops it), then makes it ready to run again.
void RunFor(EventLoop& loop, std::chrono::milliseconds duration);

/// Runs the loop in short slices until `done` holds or about five seconds have passed.
void RunUntil(EventLoop& loop, const std::function<bool()>& done);

}  // namespace kel::test
