// A background thread that runs one search job at a time on the newest frame handed to it:
// a job waiting when a newer one arrives is replaced, results are published only when a
// pass has run to its end. The owner calls start() once its members exist and shutdown()
// before they go (a running pass is asked to stop and joined). Public operations may be
// called from any thread; process() runs on the scanner thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/core/camera_model.h"
#include "sdk/core/guarded.h"
#include "sdk/core/thread_util.h"
#include "sdk/vision/pyramid.h"

namespace vision {

template <class T>
class GenericScanner {
 public:
  GenericScanner() = default;
  GenericScanner(const GenericScanner&) = delete;
  GenericScanner& operator=(const GenericScanner&) = delete;
  virtual ~GenericScanner() { shutdown(); }

  // Hands a frame over; a job not yet started is replaced. moving asks the next pass to
  // search fast (a false value leaves an earlier request standing).
  void scan(std::shared_ptr<SIFT::Pyramid> frame, const CameraModel& camera, bool moving) {
    {
      std::lock_guard<std::mutex> lock(job_mutex_);
      job_frame_ = std::move(frame);
      job_camera_ = std::make_shared<CameraModel>(camera);
      if (moving) fast_ = true;
      job_pending_ = true;
    }
    job_condition_.notify_all();
  }

  // The results of the passes finished since the last take (possibly none); nothing when no
  // pass has finished since.
  std::optional<std::vector<T>> take_results() {
    std::lock_guard<std::mutex> lock(results_mutex_);
    std::optional<std::vector<T>> out;
    if (pass_complete_) out = std::exchange(results_, {});
    pass_complete_ = false;
    return out;
  }

  // Stops a running pass at its next check and drops what was found.
  void clear_results() {
    abort_ = true;
    take_results();
  }

  // Waits until no job is waiting and no pass is running (a failed pass counts as ended).
  // Idle, not "a pass ended since the last take": a fast pass may end, and its results be
  // taken, before the waiter arrives. False when the timeout passed first.
  bool wait_until_idle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(job_mutex_);
    return done_condition_.wait_for(lock, timeout, [&] { return !job_pending_ && !running_; });
  }
  void wait_until_idle() {
    std::unique_lock<std::mutex> lock(job_mutex_);
    done_condition_.wait(lock, [&] { return !job_pending_ && !running_; });
  }

 protected:
  // One pass over the job's frame; report() publishes its results.
  virtual void process(const std::shared_ptr<SIFT::Pyramid>& frame,
                       const std::shared_ptr<CameraModel>& camera) = 0;

  void start() {
    thread_ = std::thread([this] { run(); });
  }

  // Idempotent; never called from the scanner thread itself.
  void shutdown() {
    if (!thread_.joinable()) return;
    stop_ = true;
    abort_ = true;
    job_condition_.notify_all();
    thread_.join();
  }

  bool aborted() const { return abort_; }

  // Takes and clears the fast request.
  bool take_fast() {
    std::lock_guard<std::mutex> lock(job_mutex_);
    return std::exchange(fast_, false);
  }

  // Publishes a finished pass: its results and the completion flag together, so a take never
  // sees part of a pass. Nothing is published when the pass was aborted.
  void report(std::vector<T>&& found) {
    std::lock_guard<std::mutex> lock(results_mutex_);
    if (abort_) return;
    for (auto& r : found) results_.push_back(std::move(r));
    pass_complete_ = true;
  }

 private:
  void run() {
    util::set_thread_name("GenericScanner");
    for (;;) {
      std::shared_ptr<SIFT::Pyramid> frame;
      std::shared_ptr<CameraModel> camera;
      {
        std::unique_lock<std::mutex> lock(job_mutex_);
        while (!stop_ && !job_pending_)
          job_condition_.wait_for(lock, std::chrono::milliseconds(50));
        if (stop_) return;
        frame = std::move(job_frame_);
        camera = std::move(job_camera_);
        job_pending_ = false;
        running_ = true;
      }
      abort_ = false;
      if (stop_) abort_ = true;  // shutdown raced the clear above
      util::guarded("GenericScanner", [&] { process(frame, camera); });
      {
        std::lock_guard<std::mutex> lock(job_mutex_);
        running_ = false;
      }
      done_condition_.notify_all();
    }
  }

  std::atomic<bool> abort_{false};
  std::atomic<bool> stop_{false};
  std::mutex results_mutex_;
  std::vector<T> results_;
  bool pass_complete_ = false;
  std::mutex job_mutex_;
  std::condition_variable done_condition_;  // with job_mutex_: the scanner went idle
  std::condition_variable job_condition_;
  bool job_pending_ = false;
  bool running_ = false;  // a pass is under way
  bool fast_ = false;
  std::shared_ptr<SIFT::Pyramid> job_frame_;
  std::shared_ptr<CameraModel> job_camera_;
  std::thread thread_;
};

}  // namespace vision
