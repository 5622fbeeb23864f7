#include "platform/glib_run_loop.h"

#include <glib.h>

#include <cmath>
#include <stdexcept>
#include <utility>

namespace platform {

struct GlibRunLoop::Timer {
  TimerId id = 0;
  bool repeats = false;
  std::function<void()> tick;
  GSource* source = nullptr;  // the loop's own reference
  GlibRunLoop* loop = nullptr;
};

namespace {

guint to_milliseconds(double seconds) {
  double ms = std::ceil(seconds * 1000.0);
  if (!(ms > 0)) return 0;
  return ms >= static_cast<double>(G_MAXUINT) ? G_MAXUINT : static_cast<guint>(ms);
}

gboolean wake_only(gpointer) {
  return G_SOURCE_REMOVE;
}

void release_source(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}

}  // namespace

GlibRunLoop::GlibRunLoop(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())) {}

GlibRunLoop::~GlibRunLoop() {
  GSource* job_source = nullptr;
  std::map<TimerId, std::shared_ptr<Timer>> timers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_source = std::exchange(job_source_, nullptr);
    timers.swap(timers_);
    jobs_.clear();
  }
  if (job_source) release_source(job_source);
  for (auto& entry : timers) release_source(entry.second->source);
  g_main_context_unref(context_);
}

void GlibRunLoop::post(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.push_back(std::move(job));
  if (job_source_) return;
  // One source drains the queue one job per dispatch, which keeps the posting order and lets
  // run_until look at its condition between jobs.
  job_source_ = g_idle_source_new();
  g_source_set_priority(job_source_, kTimerPriority);
  g_source_set_can_recurse(job_source_, TRUE);  // a job may run the loop itself
  g_source_set_callback(job_source_, &GlibRunLoop::dispatch_jobs, this, nullptr);
  g_source_attach(job_source_, context_);
}

int GlibRunLoop::dispatch_jobs(void* self_pointer) {
  auto* self = static_cast<GlibRunLoop*>(self_pointer);
  std::function<void()> job;
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (!self->jobs_.empty()) {
      job = std::move(self->jobs_.front());
      self->jobs_.pop_front();
    }
    more = !self->jobs_.empty();
    if (!more && self->job_source_) {
      // GLib removes the source when this returns; the next post attaches a new one.
      g_source_unref(std::exchange(self->job_source_, nullptr));
    }
  }
  if (job) run_loop_callback("run loop job", job);
  return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

TimerId GlibRunLoop::add_timer(double interval_seconds, bool repeats, std::function<void()> tick) {
  auto timer = std::make_shared<Timer>();
  timer->repeats = repeats;
  timer->tick = std::move(tick);
  timer->loop = this;
  timer->source =
      g_timeout_source_new(to_milliseconds(effective_timer_interval(interval_seconds, repeats)));
  g_source_set_priority(timer->source, kTimerPriority);
  // GLib owns one reference to the timer through the callback data; it lets go only after the
  // last dispatch has returned, so a tick that cancels its own timer runs to its end safely.
  g_source_set_callback(timer->source, &GlibRunLoop::dispatch_timer,
                        new std::shared_ptr<Timer>(timer),
                        [](gpointer data) { delete static_cast<std::shared_ptr<Timer>*>(data); });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timer->id = next_id_++;
    timers_[timer->id] = timer;
  }
  g_source_attach(timer->source, context_);
  return timer->id;
}

int GlibRunLoop::dispatch_timer(void* data) {
  std::shared_ptr<Timer> timer = *static_cast<std::shared_ptr<Timer>*>(data);
  if (!timer->repeats) {
    // Dropped before the tick so that cancelling it from inside is a no-op; GLib keeps its own
    // reference to the source until this dispatch ends.
    if (timer->loop->take_timer(timer->id)) g_source_unref(timer->source);
  }
  run_loop_callback("run loop timer", timer->tick);
  if (!timer->repeats) return G_SOURCE_REMOVE;
  std::lock_guard<std::mutex> lock(timer->loop->mutex_);
  return timer->loop->timers_.count(timer->id) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

std::shared_ptr<GlibRunLoop::Timer> GlibRunLoop::take_timer(TimerId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = timers_.find(id);
  if (found == timers_.end()) return nullptr;
  auto timer = std::move(found->second);
  timers_.erase(found);
  return timer;
}

void GlibRunLoop::cancel_timer(TimerId id) {
  // Outside the lock: destroying the source may destroy the tick's captures, which may cancel
  // other timers.
  if (auto timer = take_timer(id)) release_source(timer->source);
}

double GlibRunLoop::now_seconds() const {
  return static_cast<double>(g_get_monotonic_time()) / 1e6;
}

bool GlibRunLoop::run_until(const std::function<bool()>& done, double timeout_seconds) {
  if (!g_main_context_acquire(context_)) {
    throw std::logic_error("run loop: its context is being run by another thread");
  }
  struct Release {
    GMainContext* context;
    ~Release() { g_main_context_release(context); }
  } release{context_};

  const double deadline = now_seconds() + (std::isnan(timeout_seconds) ? 0.0 : timeout_seconds);
  while (!done()) {
    const double remaining = deadline - now_seconds();
    if (remaining <= 0) return done();
    GSource* wake = nullptr;
    if (std::isfinite(remaining)) {
      // Wakes the blocking iteration at the deadline when nothing else is due.
      wake = g_timeout_source_new(to_milliseconds(remaining));
      g_source_set_callback(wake, wake_only, nullptr, nullptr);
      g_source_attach(wake, context_);
    }
    g_main_context_iteration(context_, TRUE);
    if (wake) release_source(wake);
  }
  return true;
}

}  // namespace platform
