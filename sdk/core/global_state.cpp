/*
 * Keeps the developer switches in a static array of atomic flags, all false at start; out-of-range
 * numbers read as off.
 */
#include "sdk/core/global_state.h"

namespace slam {

std::atomic<bool> GlobalState::switches_[GlobalState::kSwitchCount] = {};

bool GlobalState::get(int number) {
  if (number < 0 || number >= kSwitchCount) return false;
  // Relaxed order suffices because each switch is independent.
  return switches_[number].load(std::memory_order_relaxed);
}

void GlobalState::set(int number, bool on) {
  if (number < 0 || number >= kSwitchCount) return;
  switches_[number].store(on, std::memory_order_relaxed);
}

}  // namespace slam
