/*
 * Keeps a model of the progress panel: a layout computed from the frame, an upper-case title, a
 * bar fraction and three buttons whose visibility tracks success or failure. ProgressPanel makes a
 * fresh view each time the panel goes from hidden to shown and sends later reports to that view.
 * It passes button presses to the core when one is set. A failure value switches the view to OK
 * and Retry and freezes the bar until a retry or fade_out clears the failed flag.
 */
#include "app/shell/progress_panel.h"

#include <algorithm>
#include <cmath>

#include "app/core/tervala.h"
#include "platform/shell_bridge.h"

namespace shell {
namespace {

constexpr float kBoxHeight = 140;
constexpr float kButtonWidth = 124;
constexpr float kButtonHeight = 41;
constexpr float kButtonTop = 84;

}  // namespace

QbProgressView::QbProgressView(const QbRect& frame) : frame_(frame) {
  const float w = frame.w;
  // The box is centred vertically, rounded down: a height of 480 gives (480 - 140) / 2 = 170, and
  // 481 gives floor(170.5) = 170.
  box_ = {10, std::floor((frame.h - kBoxHeight) / 2), w - 20, kBoxHeight};
  title_frame_ = {16, 13, w - 40, 20};
  bar_frame_ = {10, 50, w - 40, 30};
  title_ = platform::shell_upper_case("Downloading");
  cancel_button_ = {
      "Cancel", {std::floor((w - 20 - kButtonWidth) / 2), kButtonTop, kButtonWidth, kButtonHeight}};
  retry_button_ = {"Retry", {16, kButtonTop, kButtonWidth, kButtonHeight}};
  // OK sits 16 in from the box's right edge; w = 320 gives 320 - 20 - 124 - 16 = 160.
  ok_button_ = {"OK", {w - 20 - kButtonWidth - 16, kButtonTop, kButtonWidth, kButtonHeight}};
}

void QbProgressView::set_title(const std::string* text) {
  if (text) title_ = platform::shell_upper_case(*text);
}

void QbProgressView::set_progress(double value) {
  // The NaN check comes first because clamp would pass a NaN through to the bar.
  if (value == kKeepBar || has_failed_ || std::isnan(value)) return;
  // A bar shows a fraction; the core's counts can overshoot or come out negative.
  progress_ = static_cast<float>(std::clamp(value, 0.0, 1.0));
}

void QbProgressView::on_failure(const std::string& text) {
  title_ = platform::shell_upper_case(text);
  progress_ = 0;
  has_failed_ = true;
  show_ok_retry();
}

void QbProgressView::show_ok_retry() {
  ok_button_.hidden = false;
  retry_button_.hidden = false;
  cancel_button_.hidden = true;
}

void QbProgressView::show_cancel() {
  cancel_button_.hidden = false;
  ok_button_.hidden = true;
  retry_button_.hidden = true;
}

void QbProgressView::fade_out(bool remove) {
  alpha_ = 0;
  has_failed_ = false;
  if (remove) in_window_ = false;
}

void QbProgressView::on_cancel_click() {
  if (delegate_) delegate_->on_progress_cancel_button();
}

void QbProgressView::on_ok_click() {
  if (delegate_) delegate_->on_progress_ok_button();
}

// Failure is cleared and Cancel shown before the delegate runs. Without that, set_progress would
// drop every report the restarted task makes.
void QbProgressView::on_retry_click() {
  if (!delegate_) return;
  has_failed_ = false;
  show_cancel();
  delegate_->on_progress_retry_button();
}

// Hiding keeps the view object: the last message and value are applied to it, then it is taken out
// of the window. With no view yet, hiding only clears the flag.
void ProgressPanel::show_progress(bool visible, const std::string& message, double value) {
  const bool failure = value == QbProgressView::kFailure;
  if (!visible) {
    visible_ = false;
    if (view_) {
      update(message, value);
      view_->set_in_window(false);
    }
    return;
  }
  // Only a hidden-to-shown change makes a new view, which destroys the previous one. The first
  // value picks the buttons: OK and Retry for a failure, Cancel otherwise.
  if (!visible_) {
    view_ = std::make_unique<QbProgressView>(root_);
    view_->set_delegate(this);
    view_->set_in_window(true);
    view_->fade_in();
    if (failure) {
      view_->show_ok_retry();
    } else {
      view_->show_cancel();
    }
    visible_ = true;
  }
  update(message, value);
}

// Assumes view_ is set; show_progress calls this only after making or finding one.
void ProgressPanel::update(const std::string& message, double value) {
  if (value == QbProgressView::kFailure) {
    view_->on_failure(message);
  } else {
    view_->set_title(message);
    view_->set_progress(value);
  }
}

// With no core set, each button press is dropped.
void ProgressPanel::on_progress_cancel_button() {
  if (core_) core_->cancel_task();
}

void ProgressPanel::on_progress_ok_button() {
  if (core_) core_->dismiss_failure();
}

void ProgressPanel::on_progress_retry_button() {
  if (core_) core_->retry_task();
}

}  // namespace shell
