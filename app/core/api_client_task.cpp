#include "app/core/api_client_task.h"

#include <algorithm>

APIClientTask::APIClientTask() {
  make_queue();
}

APIClientTask::~APIClientTask() = default;

void APIClientTask::make_queue() {
  queue_ = std::make_unique<network::RequestQueue>();
  queue_->set_show_accurate_progress(true);
  // The queue dies with the task (or its run) and silences its requests then, so `this` is
  // alive whenever these run.
  queue_->set_progress_callback(
      [this](network::RequestQueue* queue, float value) { on_queue_progress(queue, value); });
  queue_->set_failed_callback(
      [this](network::HTTPRequest request) { on_request_failed(std::move(request)); });
}

void APIClientTask::cancel() {
  queue_->cancel_all();
  Task::cancel();
}

void APIClientTask::restart() {
  Task::restart();
  make_queue();
  // The new run's bar starts empty, as the failed run's panel left it.
  progress_value = 0.0;
}

void APIClientTask::succeed() {
  report_full_progress();
  Task::succeed();
}

void APIClientTask::report_full_progress() {
  if (done || progress_value >= 1.0) return;
  progress_value = 1.0;
  progress(status, progress_value);
}

void APIClientTask::fail(const std::string& title, const std::string& message, bool fatal) {
  Task::fail(title, message, fatal);
  queue_->cancel_all();
}

void APIClientTask::prepare_restart() {
  queue_->cancel_all();
}

void APIClientTask::on_queue_progress(network::RequestQueue*, float value) {
  // The queue's value can fall: a request whose size it did not know yet held the value at its
  // share of the batch, and once its size is known the bytes still to come outweigh that share;
  // a request added later widens the batch. The bar of one run never moves back; it waits until
  // the bytes catch up.
  progress_value = std::max(progress_value, static_cast<double>(value));
  progress(status, progress_value);
}

void APIClientTask::on_request_failed(network::HTTPRequest request) {
  fail("Network Error", request.error_description(), false);
}

void APIClientTask::fail_with_client_error(int kind) {
  switch (kind) {
    case kDiskError:
      fail("Disk Error", "Could not write to disk.", false);
      break;
    case kCorruptReply:
      fail("Error", "Received corrupt data from server.", false);
      break;
    default:
      fail("Error",
           "Try clearing the Realmscope cache and restart your device if this keeps happening.",
           false);
      break;
  }
}

void APIClientTask::fail_with_server_error() {
  fail("Server Error", "The operation failed.", false);
}

void APIClientTask::send_get(const std::string& url,
                             std::function<void(network::HTTPRequest)> on_finished) {
  network::HTTPRequest request;
  request.set_url(url);
  request.set_finished_callback(std::move(on_finished));
  queue_->add(request);
}
