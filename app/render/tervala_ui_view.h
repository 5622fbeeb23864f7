// The base of the full-screen mode screens: a view tree that routes a touch to the view under
// the finger, reports a tap when a touch ends on the view it began on, and takes the session's
// notifications (state changes, tracking found and lost, rotation, pinch and pan gestures),
// which do nothing here. Screens hosting the capture button also implement
// QbScreenshotViewObserver. Main (GL) thread only; the host is not owned.
#pragma once

#include <cstdint>
#include <string>

#include "app/render/qb_view.h"
#include "app/render/tervala_ui_host.h"

class QbScreenshotViewObserver {
 public:
  virtual ~QbScreenshotViewObserver() = default;
  virtual void on_capture_pressed() = 0;
  virtual void on_capture_flash_done() = 0;
};

class TervalaUIView : public QbView {
 public:
  // The title bar the shell draws above every screen, points.
  static constexpr int kTitleBarHeight = 44;

  TervalaUIView(TervalaUIHost* app, const std::string& name);

  // Hit-tests the screen's tree; the view hit is pressed and gets the touch. False when
  // nothing is hit.
  bool touch_began(float x, float y) override;
  // Goes to whatever view is under the finger now.
  bool touch_moved(float x, float y) override;
  // Un-presses the view the touch began on, reports a tap when the touch ends on that same
  // view (before that view hears of the end), and forwards the end to the view hit.
  bool touch_ended(float x, float y) override;
  // The viewport below the title bar.
  int height() override;
  void update(double dt_seconds) override;

  virtual void on_state_changed(std::int32_t new_state, std::int32_t old_state);
  // The result is not used.
  virtual bool on_child_tapped(QbView* child);
  virtual void on_tracking_lost();
  virtual void on_tracking_found();
  virtual void on_rotation(float rotation, bool ended);
  virtual void on_pinch(float scale, bool ended);
  virtual void on_pan(float x, float y, float dx, float dy, bool ended);

  QbView* pressed_child() const { return pressed_child_; }
  bool tracking() const { return tracking_; }

 protected:
  TervalaUIHost* app_;
  QbView* pressed_child_ = nullptr;  // in the tree; null between touches
  bool tracking_ = false;
};
