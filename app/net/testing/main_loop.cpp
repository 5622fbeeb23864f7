/*
 * Both helpers hand the deadline in seconds to the main run loop's run_until.
 */
#include "app/net/testing/main_loop.h"

#include "platform/run_loop.h"

namespace network::testing {

bool run_main_loop_until(const std::function<bool()>& done, double seconds) {
  return platform::main_run_loop().run_until(done, seconds);
}

void run_main_loop_for(double seconds) {
  // A predicate that never holds keeps the loop running for the whole period; the result is
  // dropped.
  platform::main_run_loop().run_until([] { return false; }, seconds);
}

}  // namespace network::testing
