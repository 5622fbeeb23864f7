/*
 * Turns the window's mouse and touchpad events into the sink's touches and gestures. A held left
 * button always yields touch began, moved and ended. While gestures are enabled, a left drag past
 * the slop also pans, measured from the press point; a right drag sums folded angle changes about
 * the view's centre into one rotation; and wheel steps multiply a pinch scale until
 * end_wheel_pinch ends it. Turning gestures off clears the pan, rotation and wheel-pinch flags
 * without reporting an end.
 */
#include "app/desktop/pointer_gestures.h"

#include <cmath>

namespace desktop {

namespace {

constexpr double kPi = 3.14159265358979323846;

// An angle's change folded into (-pi, pi]: crossing the left of the centre is no whole turn.
double wrapped(double radians) {
  while (radians > kPi) radians -= 2 * kPi;
  while (radians <= -kPi) radians += 2 * kPi;
  return radians;
}

}  // namespace

using shell::GestureState;
using shell::TouchPhase;

// Only the gesture flags are cleared: left_down_ stays, so a held left button still gets its touch
// ended, and the next scroll starts a new pinch at scale 1.
void PointerGestures::set_gestures_enabled(bool enabled) {
  enabled_ = enabled;
  if (enabled) return;
  panning_ = false;
  rotating_ = false;
  wheel_pinch_ = false;
}

void PointerGestures::press(Button button, double x, double y) {
  // A press of a button already held is ignored, so a repeated press starts nothing new.
  if (button == Button::left && !left_down_) {
    left_down_ = true;
    panning_ = false;
    start_x_ = last_x_ = x;
    start_y_ = last_y_ = y;
    sink_.on_touch(TouchPhase::began, x, y);
  } else if (button == Button::right && !right_down_) {
    right_down_ = true;
    rotating_ = false;
    rotation_ = 0;
    // The start angle only; nothing is reported until the pointer moves.
    last_angle_ = std::atan2(y - centre_y_, x - centre_x_);
  }
}

void PointerGestures::motion(double x, double y) {
  if (left_down_) {
    last_x_ = x;
    last_y_ = y;
    sink_.on_touch(TouchPhase::moved, x, y);
    if (enabled_) {
      // Press at 10,10 and move to 20,10: the distance is 10, past the slop of 4, so the pan
      // begins with translation 10,0, counted from the press point and not from where the slop was
      // crossed.
      if (!panning_ && std::hypot(x - start_x_, y - start_y_) > kPanSlopPoints) {
        panning_ = true;
        sink_.on_pan(x, y, x - start_x_, y - start_y_, GestureState::began);
      } else if (panning_) {
        sink_.on_pan(x, y, x - start_x_, y - start_y_, GestureState::changed);
      }
    }
  }
  if (right_down_ && enabled_) {
    // Screen y grows downwards, so a turn that looks clockwise has a growing angle.
    const double angle = std::atan2(y - centre_y_, x - centre_x_);
    rotation_ += wrapped(angle - last_angle_);
    last_angle_ = angle;
    // Every motion with the right button held reports, the first as began, even if the angle did
    // not change.
    sink_.on_rotation(rotation_, rotating_ ? GestureState::changed : GestureState::began);
    rotating_ = true;
  }
}

void PointerGestures::release(Button button, double x, double y) {
  if (button == Button::left && left_down_) {
    left_down_ = false;
    sink_.on_touch(TouchPhase::ended, x, y);
    // The pan ends at the release point, and only if it began and gestures are still on.
    if (panning_ && enabled_) sink_.on_pan(x, y, x - start_x_, y - start_y_, GestureState::ended);
    panning_ = false;
  } else if (button == Button::right && right_down_) {
    right_down_ = false;
    if (rotating_ && enabled_) sink_.on_rotation(rotation_, GestureState::ended);
    rotating_ = false;
  }
}

void PointerGestures::cancel() {
  if (left_down_) {
    // A cancel carries no position, so the last seen one is used.
    sink_.on_touch(TouchPhase::cancelled, last_x_, last_y_);
    if (panning_ && enabled_) {
      sink_.on_pan(last_x_, last_y_, last_x_ - start_x_, last_y_ - start_y_,
                   GestureState::cancelled);
    }
  }
  if (rotating_ && enabled_) sink_.on_rotation(rotation_, GestureState::cancelled);
  left_down_ = panning_ = right_down_ = rotating_ = false;
}

void PointerGestures::scroll(double steps) {
  // Zero, NaN and infinite steps are ignored.
  if (!enabled_ || steps == 0 || !std::isfinite(steps)) return;
  const bool began = !wheel_pinch_;
  if (began) wheel_scale_ = 1;
  wheel_pinch_ = true;
  // Up is negative, so -1 gives 1.5^1 = 1.5, and a further 0.5 takes 2.25 to 2.25 / 1.5^0.5, about
  // 1.84.
  wheel_scale_ *= std::pow(kWheelPinchStep, -steps);
  sink_.on_pinch(wheel_scale_, began ? GestureState::began : GestureState::changed);
}

void PointerGestures::end_wheel_pinch() {
  // A second call, or a pinch already dropped by disabling, reports nothing.
  if (!wheel_pinch_) return;
  wheel_pinch_ = false;
  if (enabled_) sink_.on_pinch(wheel_scale_, GestureState::ended);
}

void PointerGestures::touchpad_pinch(double scale, GestureState state) {
  // Touchpad gestures pass through with their own state; no flags are tracked for them.
  if (enabled_ && std::isfinite(scale)) sink_.on_pinch(scale, state);
}

void PointerGestures::touchpad_rotation(double radians, GestureState state) {
  if (enabled_ && std::isfinite(radians)) sink_.on_rotation(radians, state);
}

}  // namespace desktop
