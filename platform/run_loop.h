// The app's main run loop: jobs posted from any thread, and timers, run one at a time on the
// thread that runs the loop (the main thread), in posting order. A job or tick that throws is
// caught and reported on standard error by the loop; it never ends the process.
// Two implementations: a virtual one for tests (virtual time, run until idle or a deadline) and
// a real one on GLib's main context for the programs.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

using TimerId = std::uint64_t;  // 0 is never a valid id

class RunLoop {
 public:
  virtual ~RunLoop() = default;

  // Any thread. Jobs run on the loop's thread in the order they were posted.
  virtual void post(std::function<void()> job) = 0;

  // Loop's thread. Calls `tick` after `interval_seconds`, then every `interval_seconds` while
  // `repeats`, until cancelled. Cancelling from inside the tick ends the ticking after it.
  virtual TimerId add_timer(double interval_seconds, bool repeats, std::function<void()> tick) = 0;
  virtual void cancel_timer(TimerId id) = 0;  // unknown or finished ids are ignored

  // Seconds on this loop's clock (virtual in tests, steady clock otherwise).
  virtual double now_seconds() const = 0;

  // Loop's thread. Runs jobs and timers until `done()` is true (checked after each job or
  // tick) or `timeout_seconds` of this loop's clock have passed; returns `done()`.
  virtual bool run_until(const std::function<bool()>& done, double timeout_seconds) = 0;
};

// The process's main loop (a real one unless a test installed another); set_main_run_loop
// with nullptr restores the real one. Installing is for tests and start-up, not while running.
RunLoop& main_run_loop();
void set_main_run_loop(RunLoop* loop);

// The interval both loops actually use: negative or NaN becomes 0, and a repeating timer ticks at
// most every millisecond, since a zero interval would starve every other job of the loop.
double effective_timer_interval(double interval_seconds, bool repeats);

// Runs one job or tick the way both loops do: an exception is reported on standard error as
// "<what>: <message>" and goes no further.
void run_loop_callback(const char* what, const std::function<void()>& callback) noexcept;

}  // namespace platform
