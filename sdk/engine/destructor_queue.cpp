/*
 * Destroys queued objects either on a disposal thread, started on first use, or on the caller's
 * thread. push_erased appends under mutex_. destroy_pending sets requested_ and wakes dispose,
 * which swaps out the whole list and destroys it outside the lock. Once shutdown sets closed_,
 * destroy_pending calls run inline instead. shutdown joins the thread, which first finishes any
 * requested batch, then runs the remainder, so everything pushed before it is destroyed when it
 * returns.
 */
#include "sdk/engine/destructor_queue.h"

#include <utility>

#include "sdk/core/guarded.h"

namespace slam {

namespace {

template <typename Entries>
void destroy_all(Entries& batch) {
  for (auto& entry : batch) {
    // Null pushes stay in the list as entries and are skipped here.
    if (entry.object != nullptr) entry.destroy(entry.object);
  }
  batch.clear();
}

}  // namespace

DestructorQueue::~DestructorQueue() {
  shutdown();
}

void DestructorQueue::push_erased(void* object, Destroy destroy) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back({object, destroy});
}

std::size_t DestructorQueue::pending_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

void DestructorQueue::destroy_pending() {
  bool closed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.empty()) return;
    closed = closed_;
    if (!closed) {
      requested_ = true;
      if (!thread_.joinable()) thread_ = std::thread([this] { dispose(); });
    }
  }
  if (closed) {
    run();
  } else {
    wake_.notify_one();
  }
}

void DestructorQueue::run() {
  std::vector<Entry> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(entries_);
  }
  destroy_all(batch);
}

void DestructorQueue::shutdown() {
  std::thread finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    finished = std::move(thread_);
  }
  wake_.notify_one();
  if (finished.joinable()) finished.join();
  run();
}

void DestructorQueue::dispose() {
  for (;;) {
    std::vector<Entry> batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return requested_ || closed_; });
      // Woken only by closed_: exits without taking a batch, leaving it to shutdown's run.
      if (!requested_) return;
      requested_ = false;
      batch.swap(entries_);
    }
    util::guarded("Disposal", [&] { destroy_all(batch); });
  }
}

}  // namespace slam
