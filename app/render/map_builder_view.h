// The mode screen of "Improve Map" (session state 3): a bottom bar with the first instruction,
// which gives way to the second after more than 40 s of tracking on this screen, at five white
// slices of the coverage disc or beyond 0.7 map progress, whichever comes first and only once;
// and the coverage disc in the middle, shown while the SDK tracks. Main (GL) thread; host and
// session are not owned and outlive the screen.
#pragma once

#include "app/render/qb_pizza.h"
#include "app/render/screen_session.h"
#include "app/render/tervala_ui_view.h"
#include "app/render/vexel_calls.h"

class MapBuilderView : public TervalaUIView {
 public:
  // The disc's side in atlas pixels (scaled by ui_scale on screen).
  static constexpr double kPizzaSide = 374;
  // Fades of the disc and of the instructions, seconds.
  static constexpr double kFadeSeconds = 0.2;

  MapBuilderView(TervalaUIHost* app, ScreenSession* session, VexelCalls sdk = VexelCalls());

  bool touch_ended(float x, float y) override;
  void update(double dt_seconds) override;
  bool on_child_tapped(QbView* child) override;
  void on_tracking_lost() override;
  void on_tracking_found() override;

  QbPizza* pizza() const { return pizza_; }
  bool second_step_shown() const { return second_step_shown_; }
  double tracked_seconds() const { return tracked_seconds_; }

 private:
  QbPizza* pizza_;  // owned through the children
  bool second_step_shown_ = false;
  double tracked_seconds_ = 0;
  VexelCalls sdk_;
};
