// A repeating 0.1 s timer on the main run loop that calls a function object, for polls of the
// core (the creation-loading poll). Main thread. The owner keeps the wrapper in a slot and may
// destroy it from inside its own tick: the tick then runs to its end and no other follows.
#pragma once

#include <functional>
#include <memory>

#include "platform/run_loop.h"

namespace platform {

constexpr double kTimerWrapperIntervalSeconds = 0.1;

struct TimerCallbackWrapper {
  std::function<void()> callback;
};

class TimerWrapper {
 public:
  explicit TimerWrapper(RunLoop& loop = main_run_loop());
  ~TimerWrapper();  // stops
  TimerWrapper(const TimerWrapper&) = delete;
  TimerWrapper& operator=(const TimerWrapper&) = delete;

  // Stores the callback and starts ticking (a running timer is replaced).
  void start(TimerCallbackWrapper callback);
  // Calls the stored function object; an empty one throws std::bad_function_call, which the
  // run loop reports.
  void on_tick();
  void stop();
  bool running() const { return timer_obj_ != 0; }

 private:
  RunLoop& loop_;
  TimerId timer_obj_ = 0;
  TimerCallbackWrapper timer_callback_;
};

// Makes a wrapper ticking with a copy of the function into the slot; a wrapper already in the
// slot is stopped and destroyed first, so it cannot go on ticking unowned.
void timer_wrapper_create(std::unique_ptr<TimerWrapper>& slot,
                          const std::function<void()>& callback);
// Stops and destroys the slot's wrapper, if any, and empties the slot.
void timer_wrapper_destroy(std::unique_ptr<TimerWrapper>& slot);

}  // namespace platform
