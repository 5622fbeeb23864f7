// The camera-driven frame loop: camera set-up and restarts, each frame's hand-over, the first
// frame that initialises the core, the per-frame drawing that polls device motion and the
// accelerometer into the core and calls its update, the hardware checks and their alerts,
// position fixes and pause/resume. There is no render timer: no frame, no drawing.
// Everything runs on the main run loop; frames are drawn in place, never copied.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/shell/frame_core.h"
#include "platform/capture_devices.h"
#include "platform/run_loop.h"
#include "platform/shell_controller.h"

namespace shell {

// The video format of the camera's BGRA frames, as the core takes it.
constexpr int kCameraVideoFormat = 2;
constexpr double kCameraStartDelaySeconds = 0.2;
constexpr double kCameraRestartDelaySeconds = 0.2;
constexpr double kZeroWidthRestartDelaySeconds = 1.0;
// Position fixes older than this are stale.
constexpr double kMaxLocationAgeSeconds = 300;

enum class TouchPhase { began, moved, ended, cancelled };
// A gesture recogniser's state; only `ended` counts as the gesture's end.
enum class GestureState { began, changed, ended, cancelled, failed };

// 15 for the two slowest models (exact names), else 30.
double capture_frame_rate(const std::string& device_model);

// The drawing surface: its size in points, and a way to draw one frame into it (binds its
// framebuffer, runs the drawing, presents).
struct FrameView {
  int width_points = 0;
  int height_points = 0;
  std::function<void(const std::function<void()>& draw)> draw;
};

class FrameLoop {
 public:
  // Nothing is owned; everything must outlive the loop. alerts may be null.
  FrameLoop(FrameCore& core, platform::CameraCapture& camera, platform::MotionManager& motion,
            platform::ShellController* alerts, platform::RunLoop& loop, FrameView view,
            std::string device_model, std::function<double()> media_time);
  ~FrameLoop();
  FrameLoop(const FrameLoop&) = delete;
  FrameLoop& operator=(const FrameLoop&) = delete;

  // Camera set-up: frame rate, frame handler, and the start 0.2 s later. Also starts the
  // motion updates the motion manager offers.
  void init_capture();
  void start_camera();
  void stop_camera();
  void restart_camera();
  // Capture notifications.
  void on_capture_runtime_error();
  void on_capture_interruption_ended();

  // One camera frame (realCaptureOutput).
  void on_frame(const platform::CapturedFrame& frame);

  // The app became active or inactive.
  void start_graphics();
  void stop_graphics();

  // A position fix age_seconds old.
  void on_location(double latitude, double longitude, double horizontal_accuracy,
                   double age_seconds);
  // Also told of every fix the core takes (the page's location update).
  void set_location_listener(std::function<void(double, double, double, double)> listener) {
    location_listener_ = std::move(listener);
  }

  // One touch of the GL view (any one of the event's touches), in points.
  void on_touch(TouchPhase phase, double x, double y);
  // The recognisers' reports; they are attached only while gestures are enabled.
  void on_rotation(double radians, GestureState state);
  void on_pinch(double scale, GestureState state);
  // Location in the view and translation since the gesture began, in points.
  void on_pan(double x, double y, double translation_x, double translation_y, GestureState state);
  // Whether recognisers may work at once.
  bool recognize_simultaneously() const { return core_.gestures_enabled(); }

  // Told after each frame the view drew.
  void set_frame_drawn_listener(std::function<void()> listener) {
    frame_drawn_ = std::move(listener);
  }

  bool restarting_camera() const { return restarting_camera_; }
  bool gyro_failure() const { return gyro_failure_; }
  bool hardware_failure() const { return hardware_failure_; }

 private:
  void draw_view();
  void update_location(double latitude, double longitude, double accuracy);
  void schedule(double seconds, void (FrameLoop::*step)());

  FrameCore& core_;
  platform::CameraCapture& camera_;
  platform::MotionManager& motion_;
  platform::ShellController* alerts_;
  platform::RunLoop& loop_;
  FrameView view_;
  std::string device_model_;
  std::function<double()> media_time_;

  const platform::CapturedFrame* pixel_buffer_ = nullptr;  // set only while a frame is drawn
  bool restarting_camera_ = false;
  bool accelerometer_available_ = false;
  bool device_motion_available_ = false;
  bool gyro_failure_ = false;
  bool hardware_failure_ = false;
  std::function<void(double, double, double, double)> location_listener_;
  std::function<void()> frame_drawn_;
  // Timers still to fire, cancelled when the loop goes.
  std::vector<platform::TimerId> timers_;
};

}  // namespace shell
