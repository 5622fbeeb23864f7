// The common ending of the service's download tasks: every outcome is also sent to analytics
// as a timing under the task's name (category "Download"), a result is handed over once per
// run, and a retry is a whole new run (new queue, parts and results reset, everything fetched
// again except what the cache holds). Main thread only.
#pragma once

#include <string>

#include "app/core/api_client_task.h"

class DownloadTask : public APIClientTask {
 public:
  // timing_name: "Download world" or "Download placed world".
  explicit DownloadTask(std::string timing_name);

  // Timing "Download canceled", then the requests are cancelled and the run ends.
  void cancel() override;
  // A new run: the base's restart, prepare_restart, start.
  void restart() override;
  // Unless the run has ended: the bar full, the result to its callback, timing "Download
  // successful", finished.
  void succeed() override;
  // Unless the run has ended: timing "Download failed", then the base's failure.
  void fail(const std::string& title, const std::string& message, bool fatal) override;

 protected:
  // Marks the start of the download for the timings.
  void start_timing();
  // Hands the result record to the creator's callback.
  virtual void deliver_result() = 0;

 private:
  void timing(const char* label);

  std::string timing_name_;
};
