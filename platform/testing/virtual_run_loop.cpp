/*
 * Implements the virtual loop. Posted jobs sit in a mutex-guarded deque, the part other threads
 * touch, while timers sit in a map keyed by increasing id with virtual due times. run_until drives
 * everything: it runs queued jobs one at a time, then the earliest timer due by the deadline,
 * moving the clock up to it, and when neither is left it optionally waits real time for another
 * thread's job before moving the clock to the deadline and returning. advance is run_until with a
 * condition that never holds; run_pending only drains jobs.
 */
#include "platform/testing/virtual_run_loop.h"

#include <chrono>
#include <cmath>
#include <utility>

namespace platform {

void VirtualRunLoop::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(jobs_mutex_);
    jobs_.push_back(std::move(job));
  }
  job_posted_.notify_all();
}

TimerId VirtualRunLoop::add_timer(double interval_seconds, bool repeats,
                                  std::function<void()> tick) {
  auto timer = std::make_shared<Timer>();
  timer->id = next_id_++;
  // The same effective interval sets the first due time and each repeat.
  timer->interval = effective_timer_interval(interval_seconds, repeats);
  timer->repeats = repeats;
  // A 0.1 s timer added at time 0 first fires at 0.1.
  timer->due = now_ + timer->interval;
  timer->tick = std::move(tick);
  timers_[timer->id] = timer;
  return timer->id;
}

void VirtualRunLoop::cancel_timer(TimerId id) {
  // An unknown or already cancelled id is ignored.
  timers_.erase(id);
}

double VirtualRunLoop::now_seconds() const {
  return now_;
}

std::size_t VirtualRunLoop::pending_jobs() const {
  std::lock_guard<std::mutex> lock(jobs_mutex_);
  return jobs_.size();
}

bool VirtualRunLoop::run_one_job() {
  std::function<void()> job;
  {
    std::lock_guard<std::mutex> lock(jobs_mutex_);
    if (jobs_.empty()) return false;
    // The job is taken out and the lock released before it runs, so a job can post further jobs
    // without deadlock.
    job = std::move(jobs_.front());
    jobs_.pop_front();
  }
  run_loop_callback("run loop job", job);
  return true;
}

std::shared_ptr<VirtualRunLoop::Timer> VirtualRunLoop::next_timer(double limit) const {
  std::shared_ptr<Timer> best;
  // Ties go to the older timer, as ids grow with creation.
  for (const auto& entry : timers_) {
    const auto& timer = entry.second;
    // Strict < keeps the first of equal due times, and the map iterates by ascending id, so the
    // older timer wins.
    if (timer->due <= limit && (!best || timer->due < best->due)) best = timer;
  }
  return best;
}

void VirtualRunLoop::fire(const std::shared_ptr<Timer>& timer) {
  // The clock never moves back: a timer left overdue by elapse fires at the current time.
  if (timer->due > now_) now_ = timer->due;
  // The tick may cancel this timer (and so drop the loop's reference): `timer` keeps the
  // function object alive until it returns.
  if (timer->repeats) {
    // The next due time counts from the previous one, not from now, so a repeating timer that fell
    // behind fires again for each missed interval until it catches up.
    timer->due += timer->interval;
  } else {
    // A one-shot timer is removed before its tick runs, so the tick cancelling its own id finds
    // nothing.
    timers_.erase(timer->id);
  }
  run_loop_callback("run loop timer", timer->tick);
}

bool VirtualRunLoop::wait_for_job(double real_seconds) {
  std::unique_lock<std::mutex> lock(jobs_mutex_);
  // The predicate covers spurious wakeups and jobs posted before the wait began; false means the
  // time ran out with the queue still empty.
  return job_posted_.wait_for(lock, std::chrono::duration<double>(real_seconds),
                              [&] { return !jobs_.empty(); });
}

bool VirtualRunLoop::run_until(const std::function<bool()>& done, double timeout_seconds) {
  // NaN and negative timeouts become 0, so only what is already due runs; an infinite timeout
  // stays infinite.
  const double deadline =
      now_ + (std::isnan(timeout_seconds) ? 0.0 : std::fmax(timeout_seconds, 0.0));
  while (!done()) {
    // All ready jobs run before any timer, so jobs posted by one tick run before the next tick.
    if (run_one_job()) continue;
    if (auto timer = next_timer(deadline)) {
      fire(timer);
      continue;
    }
    if (idle_grace_seconds_ > 0 && wait_for_job(idle_grace_seconds_)) continue;
    // An endless timeout with nothing left to run returns rather than waiting forever.
    if (std::isfinite(deadline) && now_ < deadline) now_ = deadline;
    // Reports whether the condition came true in the end.
    return done();
  }
  return true;
}

void VirtualRunLoop::advance(double seconds) {
  // With 0.1 s repeating, advance(0.35) fires at 0.1, 0.2 and 0.3 and leaves the clock at 0.35.
  run_until([] { return false; }, seconds);
}

void VirtualRunLoop::elapse(double seconds) {
  // Zero, negative and NaN amounts leave the clock unchanged.
  if (seconds > 0) now_ += seconds;
}

void VirtualRunLoop::run_pending() {
  // Jobs posted by these jobs run too; timers never fire here.
  while (run_one_job()) {
  }
}

}  // namespace platform
