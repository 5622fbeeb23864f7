// The mode screen of "Idle" and "Create Map" (session states 0 and 2): a bottom bar with a
// two-step instruction carousel that follows the SDK (step 0 while it looks for features, step
// 1 while it initialises a map), the current step centred and at full opacity, the other
// dimmed. While the session is idle and the SDK looks for features, a touch outside the strip
// flashes the screen and starts mapping, as the finger goes down; the strip can be dragged
// sideways and springs back. Main (GL) thread; host and session are not owned and outlive it.
#pragma once

#include <cstdint>

#include "app/render/qb_view.h"
#include "app/render/screen_session.h"
#include "app/render/tervala_ui_view.h"
#include "app/render/vexel_calls.h"

class InitializationView : public TervalaUIView {
 public:
  // The carousel's slide to a step, seconds.
  static constexpr double kStepSlideSeconds = 0.2;

  InitializationView(TervalaUIHost* app, ScreenSession* session, VexelCalls sdk = VexelCalls());

  // Dims both steps but the given one (0 or 1) and centres it, sliding when animated.
  void show_step(std::int32_t step, bool animated);

  // On the strip: starts a drag. Elsewhere, while the SDK looks for features and the session
  // is idle: flashes and starts mapping (true).
  bool touch_began(float x, float y) override;
  // A drag moves the strip horizontally at half the finger's speed.
  bool touch_moved(float x, float y) override;
  // A dragged strip springs back to the current step. No taps.
  bool touch_ended(float x, float y) override;
  void update(double dt_seconds) override;

  std::int32_t current_step() const { return current_step_; }
  QbView* scroller() const { return scroller_; }

 private:
  QbView* scroller_;  // owned through the children
  float swipe_start_x_ = 0;
  float scroller_start_x_ = 0;
  std::int32_t current_step_ = 0;
  ScreenSession* session_;
  VexelCalls sdk_;
};
