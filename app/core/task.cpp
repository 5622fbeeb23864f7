/*
 * Each ending call returns at once once done is set, so a run reports at most one ending and drops
 * later progress; restart only clears done.
 */
#include "app/core/task.h"

void Task::cancel() {
  if (done) return;
  done = true;
  if (observer) observer->on_task_cancelled(this);
}

void Task::restart() {
  done = false;
}

void Task::succeed() {
  if (done) return;
  done = true;
  if (observer) observer->on_task_finished(this);
}

void Task::fail(const std::string& title, const std::string& message, bool fatal) {
  if (done) return;
  done = true;
  if (observer) observer->on_task_failed(this, title, message, fatal);
}

void Task::progress(const std::string& text, double value) {
  if (done || !observer) return;
  observer->on_task_progress(this, text, value);
}
