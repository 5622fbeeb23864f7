// The programs' run loop on a GLib main context (the default one unless given another), so the
// desktop shell's own sources and the app's jobs and timers share one thread. Jobs run one per
// loop iteration in posting order; post() may be called from any thread, as long as the loop
// outlives every thread that posts to it.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/run_loop.h"

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace platform {

class GlibRunLoop : public RunLoop {
 public:
  // Timers' and posted jobs' priority, one level so that neither starves the other: GLib's
  // idle priority, below the desktop toolkit's layout and redraw (G_PRIORITY_HIGH_IDLE + 10 and
  // + 20) and its events, and level with its own idle work; a camera that is always due (an
  // app slower than its frames) then never keeps the window from painting or answering.
  static constexpr int kTimerPriority = 200;  // G_PRIORITY_DEFAULT_IDLE

  // Null means GLib's default main context. The loop keeps a reference to the context.
  explicit GlibRunLoop(GMainContext* context = nullptr);
  ~GlibRunLoop() override;
  GlibRunLoop(const GlibRunLoop&) = delete;
  GlibRunLoop& operator=(const GlibRunLoop&) = delete;

  void post(std::function<void()> job) override;
  TimerId add_timer(double interval_seconds, bool repeats, std::function<void()> tick) override;
  void cancel_timer(TimerId id) override;
  double now_seconds() const override;
  bool run_until(const std::function<bool()>& done, double timeout_seconds) override;

  GMainContext* context() const { return context_; }

  struct Timer;

 private:
  static int dispatch_jobs(void* self);
  static int dispatch_timer(void* timer);
  std::shared_ptr<Timer> take_timer(TimerId id);

  GMainContext* context_ = nullptr;

  std::mutex mutex_;  // guards everything below
  std::deque<std::function<void()>> jobs_;
  GSource* job_source_ = nullptr;  // attached while jobs wait
  TimerId next_id_ = 1;
  std::map<TimerId, std::shared_ptr<Timer>> timers_;
};

}  // namespace platform
