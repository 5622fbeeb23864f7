/*
 * current_media_time calls a process-wide std::function that starts as steady_clock seconds;
 * ScopedMediaClock moves the current function into previous_, installs its own, and moves
 * previous_ back on destruction, so nested scopes must end in reverse order.
 */
#include "sdk/core/media_time.h"

#include <chrono>
#include <utility>

namespace vision {
namespace {

double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::function<double()>& clock_source() {
  static std::function<double()> source = steady_seconds;
  return source;
}

}  // namespace

double current_media_time() {
  return clock_source()();
}

ScopedMediaClock::ScopedMediaClock(std::function<double()> clock)
    : previous_(std::move(clock_source())) {
  clock_source() = std::move(clock);
}

ScopedMediaClock::~ScopedMediaClock() {
  clock_source() = std::move(previous_);
}

}  // namespace vision
