#include "platform/timer_wrapper.h"

#include <utility>

namespace platform {

TimerWrapper::TimerWrapper(RunLoop& loop) : loop_(loop) {}

TimerWrapper::~TimerWrapper() {
  stop();
}

void TimerWrapper::start(TimerCallbackWrapper callback) {
  stop();
  timer_callback_ = std::move(callback);
  timer_obj_ = loop_.add_timer(kTimerWrapperIntervalSeconds, true, [this] { on_tick(); });
}

void TimerWrapper::on_tick() {
  // The callback may destroy this wrapper (and so the stored function object): it runs from a
  // copy, and nothing of the wrapper is touched after it.
  const std::function<void()> callback = timer_callback_.callback;
  callback();
}

void TimerWrapper::stop() {
  if (timer_obj_ == 0) return;
  loop_.cancel_timer(std::exchange(timer_obj_, 0));
}

void timer_wrapper_create(std::unique_ptr<TimerWrapper>& slot,
                          const std::function<void()>& callback) {
  timer_wrapper_destroy(slot);
  auto wrapper = std::make_unique<TimerWrapper>();
  wrapper->start({callback});
  slot = std::move(wrapper);
}

void timer_wrapper_destroy(std::unique_ptr<TimerWrapper>& slot) {
  if (!slot) return;
  // The slot is emptied before the wrapper dies, so a callback reaching the slot from the
  // wrapper's destruction finds it empty.
  std::unique_ptr<TimerWrapper> wrapper = std::move(slot);
  wrapper->stop();
}

}  // namespace platform
