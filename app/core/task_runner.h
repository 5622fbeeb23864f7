// The observer of the application object's one running service task: it holds the task,
// shows its progress and failures in the shell's progress panel (or, for a fatal failure, takes
// the panel down, shows an alert and ends on the page), and lets the next frame update release
// a finished task, since the task is still on the call stack when it reports. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/core/task.h"

class Tervala;

class TaskRunner final : public TaskObserver {
 public:
  explicit TaskRunner(Tervala* tervala) : tervala_(tervala) {}
  ~TaskRunner() override;
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Releases the task held before, observes the new one and starts it.
  void start(std::shared_ptr<Task> task);
  // Lets go of the task; it no longer reports here, even when someone else keeps it alive.
  void release();
  // The panel's Retry and Cancel; nothing without a task. Cancel releases the task and takes
  // the panel down, also when the task's run had already ended.
  void retry();
  void cancel();

  const std::shared_ptr<Task>& task() const { return task_; }
  // The held task has finished and may be released.
  bool is_ready() const { return is_ready_; }

  void on_task_finished(Task* task) override;
  void on_task_cancelled(Task* task) override;
  void on_task_failed(Task* task, const std::string& title, const std::string& message,
                      bool fatal) override;
  void on_task_progress(Task* task, const std::string& text, double value) override;

 private:
  Tervala* tervala_;
  std::shared_ptr<Task> task_;
  bool is_ready_ = false;
};
