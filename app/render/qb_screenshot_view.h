// The capture widget of the screens that take pictures: a footer bar with the capture button
// between two hint pictures, and a white flash over the camera view. A press fires when the
// finger goes down: the flash starts and the hosting screen hears on_capture_pressed; when
// the flash is over it hears on_capture_flash_done. One capture at a time. Also the wait for
// the requested picture that the hosting screens share. Main (GL) thread only.
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>

#include "app/render/flash_view.h"
#include "app/render/qb_view.h"
#include "app/render/tervala_ui_view.h"

class QbScreenshotView : public QbView {
 public:
  // The frame is kept, though not as an explicit one: the view itself is never hit, only its
  // button. The tree is laid out on the host's viewport. Capture starts disabled, no hint.
  QbScreenshotView(const std::string& name, float x, float y, float w, float h, TervalaUIHost* app);

  // The capture view of a hosting screen: named "screenshot_view", over the whole viewport,
  // telling the screen, with the hint and flash durations given; capture still disabled.
  static QbScreenshotView* for_screen(TervalaUIHost* app, QbScreenshotViewObserver* screen,
                                      std::int32_t hint, float fade_in_seconds,
                                      float fade_out_seconds);

  // The capture button was touched.
  void on_view_touched(QbView* view) override;
  // Tells the observer once the flash is over, then draws.
  void render(double dt_seconds, float r, float g, float b, float a) override;

  void set_observer(QbScreenshotViewObserver* observer) { observer_ = observer; }
  void set_flash_durations(float fade_in_seconds, float fade_out_seconds);
  // 0 no hint, 1 "hint_share", 2 "hint_add"; other values change nothing.
  void set_hint(std::int32_t mode);
  // Shows or hides the button and the current hint with it.
  void set_capture_enabled(bool enabled);
  bool capture_enabled() const { return capture_enabled_; }
  // Flashes and tells the observer; ignored while a flash runs.
  void capture();
  bool flash_running() const { return flash_running_; }

 private:
  bool capture_enabled_ = false;
  QbScreenshotViewObserver* observer_ = nullptr;  // not owned
  bool flash_running_ = false;
  float flash_in_seconds_ = 0.1f;
  float flash_out_seconds_ = 0.4f;
  QbView* current_hint_ = nullptr;
};

// A hosting screen's wait for the picture of its last capture: the file is used once the
// flash is over and the file is written, whichever comes later. A new capture replaces the
// one waited for.
class PendingScreenshot {
 public:
  void on_capture_pressed(std::shared_future<std::string> future);
  void on_flash_done() { flash_done_ = true; }
  // The path, exactly once per capture, in the first call after both have happened. A
  // picture that could not be written is reported on standard error and ends the wait.
  std::optional<std::string> take_ready();
  bool pending() const { return pending_; }

 private:
  bool flash_done_ = false;
  bool pending_ = false;
  std::shared_future<std::string> future_;
};
