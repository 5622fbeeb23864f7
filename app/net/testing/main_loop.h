// Runs the process's main run loop from a test, with a real-time deadline, for code whose
// callbacks arrive on that loop (HTTP replies from the loopback server).
#pragma once

#include <functional>

namespace network::testing {

// True when `done` became true within the deadline.
bool run_main_loop_until(const std::function<bool()>& done, double seconds = 10.0);
// Runs whatever comes up for that long (deferred releases, late callbacks that must not come).
void run_main_loop_for(double seconds);

}  // namespace network::testing
