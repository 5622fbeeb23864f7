#include "platform/run_loop.h"

#include <atomic>
#include <cmath>

#include "platform/glib_run_loop.h"
#include "sdk/core/guarded.h"

namespace platform {
namespace {

constexpr double kMinRepeatSeconds = 0.001;

std::atomic<RunLoop*> installed_loop{nullptr};

RunLoop& real_main_loop() {
  // Never destroyed: jobs and timers may still be posted by threads that outlive main().
  static GlibRunLoop* loop = new GlibRunLoop();
  return *loop;
}

}  // namespace

RunLoop& main_run_loop() {
  RunLoop* loop = installed_loop.load(std::memory_order_acquire);
  return loop ? *loop : real_main_loop();
}

void set_main_run_loop(RunLoop* loop) {
  installed_loop.store(loop, std::memory_order_release);
}

double effective_timer_interval(double interval_seconds, bool repeats) {
  double interval = std::isnan(interval_seconds) || interval_seconds < 0 ? 0.0 : interval_seconds;
  // A day is far beyond any timer of the app and keeps the millisecond count in range.
  interval = std::fmin(interval, 86400.0);
  return repeats ? std::fmax(interval, kMinRepeatSeconds) : interval;
}

void run_loop_callback(const char* what, const std::function<void()>& callback) noexcept {
  util::guarded(what, [&] { callback(); });
}

}  // namespace platform
