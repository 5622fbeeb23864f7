// A deterministic run loop for tests: time is virtual and moves only when nothing is ready, jumping
// straight to the next timer (or the deadline), so timer-driven code runs instantly and always in
// the same order. post() is thread-safe; everything else belongs to the thread that runs the loop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/run_loop.h"

namespace platform {

class VirtualRunLoop : public RunLoop {
 public:
  VirtualRunLoop() = default;
  VirtualRunLoop(const VirtualRunLoop&) = delete;
  VirtualRunLoop& operator=(const VirtualRunLoop&) = delete;

  void post(std::function<void()> job) override;
  TimerId add_timer(double interval_seconds, bool repeats, std::function<void()> tick) override;
  void cancel_timer(TimerId id) override;
  double now_seconds() const override;
  bool run_until(const std::function<bool()>& done, double timeout_seconds) override;

  // Runs every job and every timer due up to now + seconds, then leaves the clock there.
  void advance(double seconds);
  // Runs the posted jobs (and the jobs they post) without moving the clock.
  void run_pending();
  // Moves the clock on by the seconds and runs nothing: from inside a job or a tick, work that
  // takes that long on the loop's thread, however fast the test machine does it.
  void elapse(double seconds);

  // When nothing is ready before the deadline, wait up to this many real seconds for a job
  // posted by another thread before letting virtual time move on. 0 (the default) never waits,
  // which keeps single-threaded tests free of real time.
  void set_idle_grace(double real_seconds) { idle_grace_seconds_ = real_seconds; }

  std::size_t pending_jobs() const;
  std::size_t active_timers() const { return timers_.size(); }

 private:
  struct Timer {
    TimerId id = 0;
    double interval = 0;
    bool repeats = false;
    double due = 0;
    std::function<void()> tick;
  };

  bool run_one_job();
  // The earliest timer due at or before `limit`, or null.
  std::shared_ptr<Timer> next_timer(double limit) const;
  void fire(const std::shared_ptr<Timer>& timer);
  bool wait_for_job(double real_seconds);

  mutable std::mutex jobs_mutex_;
  std::condition_variable job_posted_;
  std::deque<std::function<void()>> jobs_;

  double now_ = 0;
  TimerId next_id_ = 1;
  std::map<TimerId, std::shared_ptr<Timer>> timers_;
  double idle_grace_seconds_ = 0;
};

}  // namespace platform
