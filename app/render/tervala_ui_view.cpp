/*
 * Routes touches through a screen's view tree and reports taps. touch_began remembers the view it
 * hit and marks it pressed. touch_moved goes to whatever view is under the finger now. touch_ended
 * releases the remembered view and reports a tap only when the touch ends on that same view. It
 * clears the remembered view whatever the outcome.
 */
#include "app/render/tervala_ui_view.h"

TervalaUIView::TervalaUIView(TervalaUIHost* app, const std::string& name)
    : QbView(name), app_(app) {}

bool TervalaUIView::touch_began(float x, float y) {
  QbView* hit = hit_test(x, y);
  if (hit == nullptr) return false;
  // Keeping this view until touch_ended is what lets a tap be detected; moves never change it.
  pressed_child_ = hit;
  hit->set_pressed(true);
  // A subclass may make the screen itself hittable: it then takes the touch as a plain view
  // would, instead of forwarding it to itself for ever.
  return hit == this ? QbView::touch_began(x, y) : hit->touch_began(x, y);
}

bool TervalaUIView::touch_moved(float x, float y) {
  QbView* hit = hit_test(x, y);
  if (hit == nullptr) return false;
  return hit == this ? QbView::touch_moved(x, y) : hit->touch_moved(x, y);
}

bool TervalaUIView::touch_ended(float x, float y) {
  QbView* hit = hit_test(x, y);
  // The view is released wherever the touch ends, even off every view.
  if (pressed_child_ != nullptr) pressed_child_->set_pressed(false);
  if (hit == nullptr) {
    pressed_child_ = nullptr;
    return false;
  }
  // After a touch that began on empty space, pressed_child_ is null and cannot equal a non-null
  // hit, so no tap is reported.
  if (hit == pressed_child_) on_child_tapped(hit);
  const bool taken = hit == this ? QbView::touch_ended(x, y) : hit->touch_ended(x, y);
  pressed_child_ = nullptr;
  return taken;
}

int TervalaUIView::height() {
  return app_->viewport_height() - kTitleBarHeight;
}

void TervalaUIView::update(double dt_seconds) {
  // Each frame draws the whole tree, tinted with the screen's colour.
  render(dt_seconds, colour_.r, colour_.g, colour_.b, colour_.a);
}

void TervalaUIView::on_state_changed(std::int32_t, std::int32_t) {}
bool TervalaUIView::on_child_tapped(QbView*) {
  return false;
}
void TervalaUIView::on_tracking_lost() {}
void TervalaUIView::on_tracking_found() {}
void TervalaUIView::on_rotation(float, bool) {}
void TervalaUIView::on_pinch(float, bool) {}
void TervalaUIView::on_pan(float, float, float, float, bool) {}
