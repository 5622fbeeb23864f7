/*
 * Builds and runs the capture widget. The constructor lays out a flash view and a footer on the
 * host's viewport; the footer holds the capture button and two hint images. A touch on the button
 * goes through on_view_touched to capture, which starts the flash and tells the observer. Render
 * then polls the flash each frame and reports its end once. PendingScreenshot stands apart: it
 * holds a capture's future until both the flash end and the written file have arrived.
 */
#include "app/render/qb_screenshot_view.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <utility>

namespace {

constexpr const char* kButton = "btn_capture_snapshot";
constexpr const char* kFlash = "flash_view";
constexpr double kHintFadeSeconds = 0.2;

}  // namespace

QbScreenshotView::QbScreenshotView(const std::string& name, float x, float y, float w, float h,
                                   TervalaUIHost* app)
    : QbView(name) {
  frame_ = {x, y, w, h};
  touchable_ = true;
  const int width = app->viewport_width(), height = app->viewport_height();
  // Scale factor for every layout constant: 1 only at exactly 320 pixels wide, 2 at any other
  // width.
  const int s = width == 320 ? 1 : 2;
  const GLuint ui2 = app->ui2_texture(), ui3 = app->ui3_texture();

  // The flash covers everything above the bottom 49 s pixels; on 320 x 480 that is 320 x 431.
  FlashView* flash = new FlashView(kFlash, 0, 0, static_cast<float>(width),
                                   static_cast<float>(height - 49 * s), ui2);
  flash->set_absolute(true);
  add_child(flash);  // under the footer

  const int footer_height = 56 * s;
  QbImage* footer =
      new QbImage("screenshot_footer", ui3, 0, static_cast<float>(height - footer_height),
                  static_cast<float>(width), static_cast<float>(footer_height), 22, 400);
  footer->set_texture_size(2, 112);
  const int button_width = 102 * s, hint_width = 91 * s;
  // Integer division centres the button, and each hint in the space beside it; at 750 wide with s
  // 2, bx = (750 - 204) / 2 = 273 and hx = (273 - 182) / 2 = 45.
  const int bx = (width - button_width) / 2, hx = (bx - hint_width) / 2;
  QbImage* button =
      new QbImage(kButton, ui3, static_cast<float>(bx), static_cast<float>(12 * s),
                  static_cast<float>(button_width), static_cast<float>(42 * s), 93, 340);
  button->set_touchable(true);
  button->set_highlight_colour(0.5f, 0.5f, 0.5f, 1);
  button->set_touch_observer(this);
  footer->add_child(button);
  footer->add_child(new QbImage("hint_share", ui3, static_cast<float>(hx),
                                static_cast<float>(13 * s), static_cast<float>(hint_width),
                                static_cast<float>(36 * s), 510, 798));
  // Mirrors hint_share about the centre: at 320 wide it starts at 320 - 91 - 9 = 220.
  footer->add_child(new QbImage("hint_add", ui3, static_cast<float>(width - hint_width - hx),
                                static_cast<float>(13 * s), static_cast<float>(hint_width),
                                static_cast<float>(36 * s), 693, 798));
  add_child(footer);
  set_hint(0);
}

QbScreenshotView* QbScreenshotView::for_screen(TervalaUIHost* app, QbScreenshotViewObserver* screen,
                                               std::int32_t hint, float fade_in_seconds,
                                               float fade_out_seconds) {
  auto* view =
      new QbScreenshotView("screenshot_view", 0, 0, static_cast<float>(app->viewport_width()),
                           static_cast<float>(app->viewport_height()), app);
  view->set_observer(screen);
  view->set_hint(hint);
  view->set_flash_durations(fade_in_seconds, fade_out_seconds);
  return view;
}

void QbScreenshotView::on_view_touched(QbView* view) {
  if (view != nullptr && view->name() == kButton && capture_enabled_) capture();
}

void QbScreenshotView::render(double dt_seconds, float r, float g, float b, float a) {
  // Checked before drawing. Clearing flash_running_ here makes on_capture_flash_done fire once per
  // flash and lets the next press past capture's guard.
  if (flash_running_) {
    auto* flash = dynamic_cast<FlashView*>(find_view(kFlash));
    if (flash != nullptr && flash->is_done()) {
      flash_running_ = false;
      if (observer_ != nullptr) observer_->on_capture_flash_done();
    }
  }
  QbView::render(dt_seconds, r, g, b, a);
}

void QbScreenshotView::set_flash_durations(float fade_in_seconds, float fade_out_seconds) {
  flash_in_seconds_ = fade_in_seconds;
  flash_out_seconds_ = fade_out_seconds;
}

void QbScreenshotView::set_hint(std::int32_t mode) {
  QbView* share = find_view("hint_share");
  QbView* add = find_view("hint_add");
  // Before both hint images are children the mode has no effect.
  if (share == nullptr || add == nullptr) return;
  switch (mode) {
    case 0:
      share->set_visible(false);
      add->set_visible(false);
      current_hint_ = nullptr;
      break;
    case 1:
      share->set_visible(true);
      add->set_visible(false);
      current_hint_ = share;
      break;
    case 2:
      share->set_visible(false);
      add->set_visible(true);
      current_hint_ = add;
      break;
    default:
      break;
  }
}

void QbScreenshotView::set_capture_enabled(bool enabled) {
  capture_enabled_ = enabled;
  if (QbView* button = find_view(kButton)) button->set_visible(enabled);
  // The current hint follows the button, so enabling again shows a hint that capture had faded
  // out.
  if (current_hint_ != nullptr) current_hint_->set_visible(enabled);
}

void QbScreenshotView::capture() {
  // A press before render has seen the flash finish does nothing, and the observer is not told.
  if (flash_running_) return;
  if (current_hint_ != nullptr) current_hint_->fade_out(kHintFadeSeconds);
  if (auto* flash = dynamic_cast<FlashView*>(find_view(kFlash))) {
    flash->start(flash_in_seconds_, flash_out_seconds_);
  }
  flash_running_ = true;
  if (observer_ != nullptr) observer_->on_capture_pressed();
}

void PendingScreenshot::on_capture_pressed(std::shared_future<std::string> future) {
  // Resetting flash_done_ makes a new capture wait for its own flash even if an earlier one
  // already ended; the older future is dropped.
  flash_done_ = false;
  pending_ = true;
  future_ = std::move(future);
}

std::optional<std::string> PendingScreenshot::take_ready() {
  if (!pending_ || !flash_done_ || !future_.valid()) return std::nullopt;
  // A zero wait polls the future without blocking the GL thread.
  if (future_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
  // Cleared before get, so a failed write also ends the wait instead of being retried on every
  // call.
  pending_ = false;
  try {
    return future_.get();
  } catch (const std::exception& e) {
    std::cerr << "Screenshot failed: " << e.what() << "\n";
    return std::nullopt;
  }
}
