/*
 * Adds analytics timings under the given name to APIClientTask's endings. succeed and fail do
 * nothing once `done` is set, so only a run's first ending is timed and reported. restart chains
 * the base restart, prepare_restart and start.
 */
#include "app/core/download_task.h"

#include "platform/analytics.h"

DownloadTask::DownloadTask(std::string timing_name) : timing_name_(std::move(timing_name)) {}

void DownloadTask::timing(const char* label) {
  platform::analytics_timing_end("Download", timing_name_, label);
}

void DownloadTask::start_timing() {
  platform::analytics_timing_start(timing_name_);
}

void DownloadTask::cancel() {
  timing("Download canceled");
  APIClientTask::cancel();
}

void DownloadTask::restart() {
  APIClientTask::restart();
  prepare_restart();
  start();
}

void DownloadTask::succeed() {
  if (done) return;
  // Before the result, which may put the next step's text on the panel.
  report_full_progress();
  deliver_result();
  timing("Download successful");
  APIClientTask::succeed();
}

void DownloadTask::fail(const std::string& title, const std::string& message, bool fatal) {
  if (done) return;
  timing("Download failed");
  APIClientTask::fail(title, message, fatal);
}
