// The base of every web-service task: it owns the request queue its HTTP requests run in,
// turns the queue's progress and transport failures into task reports, and makes the standard
// failure reports of the service protocol. A new run gets a new queue, so requests of an
// earlier run, and their late reports, never reach it. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/core/task.h"
#include "app/net/request_queue.h"

class APIClientTask : public Task {
 public:
  // Client error kinds.
  static constexpr int kDiskError = 1;     // a downloaded file was not written to the cache
  static constexpr int kCorruptReply = 3;  // a reply was unreadable or lacked a field

  APIClientTask();
  ~APIClientTask() override;

  // Cancels every request of the queue, then ends the run as cancelled.
  void cancel() override;
  // A new run: clears `done`, replaces the queue, which stops and silences the requests of the
  // earlier run, and empties the progress. Subclasses call this first, then prepare_restart
  // and start.
  void restart() override;
  bool is_api_client_task() const override { return true; }
  // Unless the run has ended: the bar full, then finished.
  void succeed() override;
  // Ends the run as failed, then cancels every request of the queue.
  virtual void fail(const std::string& title, const std::string& message, bool fatal);
  // Cancels every request of the queue.
  virtual void prepare_restart();

  void on_queue_progress(network::RequestQueue* queue, float value);
  void on_request_failed(network::HTTPRequest request);
  // Both report through the virtual fail, never fatal.
  void fail_with_client_error(int kind);
  void fail_with_server_error();

  network::RequestQueue& queue() { return *queue_; }
  // Adds a GET of the URL to the queue; its reply, of any status, goes to on_finished.
  void send_get(const std::string& url, std::function<void(network::HTTPRequest)> on_finished);

  // Unless the run has ended or the bar already reads full: reports it full. The queue's own
  // report of the last reply comes after the reply's handler has ended the run.
  void report_full_progress();

  std::string status;           // the text of the step the task is in
  // The highest overall progress the queue has reported in this run, 0 to 1.
  double progress_value = 0.0;

 private:
  void make_queue();

  std::unique_ptr<network::RequestQueue> queue_;
};
