// One background thread ("SingleTaskWorker") that runs at most one job at a time, keeps at
// most one job waiting (a newer post replaces it) and holds the last finished job's result
// until it is taken. Results are polled, never called back. The thread's state is shared
// with the thread itself, so the worker may be destroyed from inside a job's clean-up (the
// job held the last reference to the worker's owner): the thread is then let go, not joined.
// An owner that wants its thread joined keeps a hold of its own until wait_until_idle returns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "sdk/core/guarded.h"
#include "sdk/core/thread_util.h"

namespace slam {

template <class Result>
class SingleTaskWorker {
 public:
  using Job = std::function<Result()>;

  // Starts the thread.
  SingleTaskWorker() : state_(std::make_shared<State>()) { start(); }
  ~SingleTaskWorker() { stop(); }
  SingleTaskWorker(const SingleTaskWorker&) = delete;
  SingleTaskWorker& operator=(const SingleTaskWorker&) = delete;

  // Makes job the waiting one (dropping any job still waiting) and wakes the thread.
  void post(Job job) {
    Job replaced;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      replaced = std::move(state_->pending);
      state_->pending = std::move(job);
      state_->pending_generation = state_->generation;
    }
    state_->wake.notify_one();
  }

  // Takes the stored result: true and out set when a job finished since the last take.
  bool try_get_result(Result& out) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->result) return false;
    out = std::move(*state_->result);
    state_->result.reset();
    return true;
  }

  // Waits until no job waits (or the worker stopped) and none runs, and the last one's
  // captures are released.
  void wait_until_idle() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->idle.wait(
        lock, [&] { return (state_->pending == nullptr || state_->stop) && !state_->busy; });
  }

  // True while a finished job's result waits to be taken; takes nothing.
  bool has_result() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->result.has_value();
  }

  // Drops the waiting job and the stored result; the job running now will store nothing,
  // even when another job is posted before it ends.
  void cancel() {
    Job dropped;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      ++state_->generation;
      dropped = std::move(state_->pending);
      state_->pending = nullptr;
      state_->result.reset();
    }
    state_->idle.notify_all();
  }

  // Ends the thread after the job it is running; waiting jobs never run.
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->stop = true;
    }
    state_->wake.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // destroyed by our own job's clean-up: the loop ends by itself
    } else {
      thread_.join();
    }
    running_ = false;
  }

  bool running() const { return running_; }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;  // a job and its clean-up ended
    bool stop = false;
    bool busy = false;  // a job has been taken and is not yet released
    Job pending;
    // Bumped by every cancel; a job stores its result only when the number it was posted
    // under is still current, so a cancelled job's result can never be delivered.
    std::uint64_t generation = 0;
    std::uint64_t pending_generation = 0;
    std::optional<Result> result;
  };

  void start() {
    running_ = true;
    thread_ = std::thread(&SingleTaskWorker::run, state_);
  }

  // Touches only the shared state, never the worker object, which may be gone.
  static void run(std::shared_ptr<State> state) {
    util::set_thread_name("SingleTaskWorker");
    for (;;) {
      Job job;
      std::uint64_t generation;
      {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->wake.wait(lock, [&] { return state->stop || state->pending != nullptr; });
        if (state->stop) return;
        job = std::move(state->pending);
        state->pending = nullptr;
        generation = state->pending_generation;
        state->busy = true;
      }
      // A job that fails is reported and leaves the empty result, so the poller still
      // learns that it ended.
      Result result{};
      util::guarded("SingleTaskWorker", [&] { result = job(); });
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (generation == state->generation) state->result = std::move(result);
      }
      // Outside the lock: releasing what the job held may destroy this worker's owner.
      job = nullptr;
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->busy = false;
      }
      state->idle.notify_all();
    }
  }

  std::shared_ptr<State> state_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace slam
