// A long service operation of the app (a download or an upload), started on the main thread and
// reporting to one observer. Each run ends with exactly one report: finished, cancelled or
// failed; progress is reported only while the run has not ended. `restart` begins a new run.
// Main thread only; the task never owns its observer.
#pragma once

#include <string>

class Task;

class TaskObserver {
 public:
  virtual ~TaskObserver() = default;
  virtual void on_task_finished(Task* task) = 0;
  virtual void on_task_cancelled(Task* task) = 0;
  // `fatal`: an alert without Retry; otherwise the progress panel's failure look with Retry.
  virtual void on_task_failed(Task* task, const std::string& title, const std::string& message,
                              bool fatal) = 0;
  virtual void on_task_progress(Task* task, const std::string& text, double value) = 0;
};

class Task {
 public:
  Task() = default;
  virtual ~Task() = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  virtual void start() = 0;
  // Ends the run as cancelled; nothing is reported when it has ended already.
  virtual void cancel();
  // Begins a new run (clears `done`); subclasses then start again.
  virtual void restart();
  virtual bool is_api_client_task() const { return false; }
  // Ends the run as finished; nothing is reported when it has ended already.
  virtual void succeed();

  // Ends the run as failed, unless it has ended already.
  void fail(const std::string& title, const std::string& message, bool fatal);
  // Reported only while the run has not ended.
  void progress(const std::string& text, double value);

  TaskObserver* observer = nullptr;  // reports are dropped while null
  bool done = false;                 // the current run has ended
};
