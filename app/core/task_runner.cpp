#include "app/core/task_runner.h"

#include "app/core/tervala.h"

TaskRunner::~TaskRunner() {
  release();
}

void TaskRunner::start(std::shared_ptr<Task> task) {
  release();
  task_ = std::move(task);
  is_ready_ = false;
  if (!task_) return;
  task_->observer = this;
  task_->start();
}

void TaskRunner::release() {
  if (!task_) return;
  // A task shared with someone else could report after this; never to a runner that has let
  // it go (and may be gone).
  if (task_->observer == this) task_->observer = nullptr;
  task_.reset();
}

void TaskRunner::retry() {
  if (task_) task_->restart();
}

void TaskRunner::cancel() {
  if (!task_) return;
  if (task_->done) {
    // The run has ended and reports nothing more, yet its panel may still be up: there is
    // nothing left to cancel, but Cancel must never be a button that does nothing.
    release();
    tervala_->hide_progress();
    return;
  }
  // Held while it reports its cancellation.
  const std::shared_ptr<Task> task = task_;
  task->cancel();
  release();
}

void TaskRunner::on_task_finished(Task* task) {
  tervala_->hide_progress();
  task->observer = nullptr;
  is_ready_ = true;
}

void TaskRunner::on_task_cancelled(Task*) {
  tervala_->hide_progress();
}

void TaskRunner::on_task_failed(Task*, const std::string& title, const std::string& message,
                                bool fatal) {
  if (fatal) {
    // No Retry follows, so nothing of the run may stay: the panel goes before the alert shows,
    // and the user ends on the page, never under a panel whose buttons have nothing to act on.
    tervala_->hide_progress();
    tervala_->show_alert(title, message);
    tervala_->end_session();
    tervala_->task_failed();
    return;
  }
  tervala_->show_progress(title.empty() ? message : title + ": " + message, -1.0);
  tervala_->task_failed();
}

void TaskRunner::on_task_progress(Task*, const std::string& text, double value) {
  tervala_->show_progress(text, value);
}
