// The mouse and the touchpad as the phone's touches and gestures on the GL view: a click is a
// tap, a left drag a one-finger pan (the touches began, moved and ended always reach the
// screens), the wheel or a touchpad pinch a pinch, a right drag or a touchpad rotation a
// rotation. The recognisers report only while the core enables gestures, as on the phone,
// where they are attached to the view only then. Positions in the view's points. No GTK here:
// the window feeds the events in. Main thread only.
#pragma once

#include "app/shell/frame_loop.h"

namespace desktop {

// Where touches and gestures go (the frame loop in the app).
class GestureSink {
 public:
  virtual ~GestureSink() = default;
  virtual void on_touch(shell::TouchPhase phase, double x, double y) = 0;
  virtual void on_pan(double x, double y, double translation_x, double translation_y,
                      shell::GestureState state) = 0;
  // scale: since the pinch began (1 at its start).
  virtual void on_pinch(double scale, shell::GestureState state) = 0;
  // radians: since the rotation began, clockwise on the screen positive.
  virtual void on_rotation(double radians, shell::GestureState state) = 0;
};

// A wheel step's pinch: one notch up zooms in by this factor.
constexpr double kWheelPinchStep = 1.5;
// The wheel pinch ends when the wheel has rested this long.
constexpr double kWheelPinchRestSeconds = 0.3;

class PointerGestures {
 public:
  enum class Button { left, right, other };

  // A left drag pans once it has moved this far from where it began (a click may wobble).
  static constexpr double kPanSlopPoints = 4;

  // The view is width x height points; a right drag turns about its centre. The sink must
  // outlive this object.
  PointerGestures(GestureSink& sink, double width, double height)
      : sink_(sink), centre_x_(width / 2), centre_y_(height / 2) {}

  // The recognisers are attached (gestures on) or not; a gesture under way when they go is
  // dropped without an end, as a removed recogniser reports nothing more.
  void set_gestures_enabled(bool enabled);
  bool gestures_enabled() const { return enabled_; }

  void press(Button button, double x, double y);
  void motion(double x, double y);
  void release(Button button, double x, double y);
  // The pointer left the view's window system (a grab broke): what is under way is cancelled.
  void cancel();

  // Wheel steps (up negative, fractions from smooth scrolling); ends later through
  // end_wheel_pinch once the wheel rests (the window's timer).
  void scroll(double steps);
  void end_wheel_pinch();
  bool wheel_pinch_active() const { return wheel_pinch_; }

  // The touchpad's own gestures: scale since its start, and angle since its start.
  void touchpad_pinch(double scale, shell::GestureState state);
  void touchpad_rotation(double radians, shell::GestureState state);

 private:
  GestureSink& sink_;
  bool enabled_ = false;
  bool left_down_ = false;
  bool panning_ = false;
  bool right_down_ = false;
  bool rotating_ = false;
  double start_x_ = 0, start_y_ = 0;  // where the left button went down
  double last_x_ = 0, last_y_ = 0;
  double centre_x_, centre_y_;
  double last_angle_ = 0;  // of the pointer about the centre
  double rotation_ = 0;    // summed since the rotation began
  bool wheel_pinch_ = false;
  double wheel_scale_ = 1;
};

}  // namespace desktop
