// The SDK's only clock: seconds as a double from a monotonic source. Only differences
// between two readings mean anything. Tests swap the source with ScopedMediaClock.
#pragma once

#include <functional>

namespace vision {

double current_media_time();

// Replaces the clock for the life of the object (tests only; not thread-safe to swap
// while SDK threads read it).
class ScopedMediaClock {
 public:
  explicit ScopedMediaClock(std::function<double()> clock);
  ~ScopedMediaClock();
  ScopedMediaClock(const ScopedMediaClock&) = delete;
  ScopedMediaClock& operator=(const ScopedMediaClock&) = delete;

 private:
  std::function<double()> previous_;
};

}  // namespace vision

using vision::current_media_time;
