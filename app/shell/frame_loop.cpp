/*
 * Drives the core from camera frames. init_capture starts the motion updates on offer, sets the
 * frame rate and handler, and schedules the camera start. Each captured frame then goes through
 * on_frame, which screens out empty frames and missing hardware, initialises the core once, and
 * runs draw_view inside the view's draw callback. draw_view polls device motion and the
 * accelerometer, feeds them to the core with the first two axes swapped, and runs update and
 * end_frame. Delayed steps go through schedule, whose timers are kept in timers_ and cancelled on
 * destruction; touches, gestures, pause/resume and location fixes go straight to the core.
 */
#include "app/shell/frame_loop.h"

#include <algorithm>
#include <iostream>

#include "app/shell/startup.h"
#include "sdk/core/config_store.h"

namespace shell {

namespace {

// The phone's axes differ from the SDK's in the first two components.
std::array<double, 3> swapped(const TooN::Vector<3>& v) {
  // For example (1, 2, 3) becomes (2, 1, 3).
  return {v[1], v[0], v[2]};
}

}  // namespace

double capture_frame_rate(const std::string& device_model) {
  // The comparison is exact, so any other string, the empty one included, gets 30.
  return device_model == "iPhone2,1" || device_model == "iPhone3,1" ? 15 : 30;
}

FrameLoop::FrameLoop(FrameCore& core, platform::CameraCapture& camera,
                     platform::MotionManager& motion, platform::ShellController* alerts,
                     platform::RunLoop& loop, FrameView view, std::string device_model,
                     std::function<double()> media_time)
    : core_(core),
      camera_(camera),
      motion_(motion),
      alerts_(alerts),
      loop_(loop),
      view_(std::move(view)),
      device_model_(std::move(device_model)),
      media_time_(std::move(media_time)) {}

// Cancelling pending timers and clearing the frame handler keep the run loop and camera from
// calling into a destroyed loop through the captured this.
FrameLoop::~FrameLoop() {
  for (platform::TimerId id : timers_) loop_.cancel_timer(id);
  camera_.set_frame_handler(nullptr);
}

// The id lives in a shared_ptr because the callback is built before add_timer returns it. The
// callback removes its own id first, so the destructor never cancels a timer that has already
// fired.
void FrameLoop::schedule(double seconds, void (FrameLoop::*step)()) {
  auto id = std::make_shared<platform::TimerId>(0);
  *id = loop_.add_timer(seconds, false, [this, id, step] {
    timers_.erase(std::remove(timers_.begin(), timers_.end(), *id), timers_.end());
    (this->*step)();
  });
  timers_.push_back(*id);
}

void FrameLoop::init_capture() {
  // The availability flags are read only here; draw_view uses them on every frame to decide which
  // sensors to poll.
  device_motion_available_ = motion_.device_motion_available();
  if (device_motion_available_) motion_.start_device_motion_updates();
  accelerometer_available_ = motion_.accelerometer_available();
  if (accelerometer_available_) motion_.start_accelerometer_updates();

  camera_.set_frame_rate(capture_frame_rate(device_model_));
  camera_.set_frame_handler([this](const platform::CapturedFrame& frame) { on_frame(frame); });
  schedule(kCameraStartDelaySeconds, &FrameLoop::start_camera);
}

void FrameLoop::start_camera() {
  if (!camera_.running()) camera_.start();
  // Clearing the flag here ends both the empty-frame restart and the one from restart_camera;
  // until then both paths skip further restarts.
  restarting_camera_ = false;
}

void FrameLoop::stop_camera() {
  if (camera_.running()) camera_.stop();
}

// restart_camera never clears the flag itself, so after it runs, another call or an empty frame
// does nothing until start_camera is called.
void FrameLoop::restart_camera() {
  if (restarting_camera_) return;
  restarting_camera_ = true;
  camera_.stop();
  camera_.start();
}

void FrameLoop::on_capture_runtime_error() {
  schedule(kCameraRestartDelaySeconds, &FrameLoop::restart_camera);
}

void FrameLoop::on_capture_interruption_ended() {
  start_camera();
}

void FrameLoop::on_frame(const platform::CapturedFrame& frame) {
  // An empty or pixel-less frame stops the camera and schedules its start 1 s later; further empty
  // frames while that restart is pending are dropped without stopping again.
  if (frame.width <= 0 || frame.height <= 0 || !frame.pixels) {
    if (!restarting_camera_) {
      camera_.stop();
      restarting_camera_ = true;
      schedule(kZeroWidthRestartDelaySeconds, &FrameLoop::start_camera);
    }
    return;
  }
  // Initialisation comes before the hardware check, so the core is initialised even when the check
  // below then drops the frame.
  if (!core_.is_initialized()) {
    // The web user interface is on screen now; hiding it starts the camera again.
    stop_camera();
    core_.init(view_.width_points, view_.height_points, frame.width, frame.height,
               kCameraVideoFormat, device_model_);
  }

  // When the configuration expects device motion but the motion manager offered none, every frame
  // is dropped here; the alert appears once, since hardware_failure_ is never cleared.
  if (vision::global_config.get_bool("slam.device_motion_available", false) &&
      !device_motion_available_) {
    if (!hardware_failure_) {
      hardware_failure_ = true;
      show_one_button_alert(
          alerts_, kHardwareAlertTag, "Hardware unresponsive",
          "One hardware component is not responding. Please turn your device off by holding "
          "the lock button down for 5 seconds and try again.",
          "OK");
    }
    return;
  }

  core_.on_camera_frame(frame.pixels);
  // draw_view reads the frame through this pointer, possibly from inside the view's draw callback;
  // clearing it afterwards makes a draw outside a frame return early.
  pixel_buffer_ = &frame;
  if (view_.draw) {
    view_.draw([this] { draw_view(); });
  } else {
    draw_view();
  }
  pixel_buffer_ = nullptr;
  // Runs after each frame that got past the checks, whether drawn through the view or directly.
  if (frame_drawn_) frame_drawn_();
}

void FrameLoop::draw_view() {
  // The clock is read before the pointer check, and the same t goes to both on_accelerometer and
  // update.
  const double t = media_time_();
  if (!pixel_buffer_) return;
  core_.clear_frame();
  core_.draw_camera_feed();

  bool sensor_failure = false;
  // A missing sample logs one line and marks a sensor failure, but the frame is still finished
  // with update and end_frame. Updates that have stopped are started again before polling.
  if (device_motion_available_) {
    if (!motion_.device_motion_active()) motion_.start_device_motion_updates();
    if (const platform::MotionSample* sample = motion_.device_motion()) {
      core_.on_device_motion(sample->time_seconds, swapped(sample->gravity_g),
                             swapped(sample->user_acceleration_g),
                             swapped(sample->rotation_rate_rad_per_s));
    } else {
      std::cerr << "ERROR: No 'device motion' data avilable. Active: "
                << (motion_.device_motion_active() ? 1 : 0) << "\n";
      sensor_failure = true;
    }
  }
  if (accelerometer_available_) {
    if (!motion_.accelerometer_active()) motion_.start_accelerometer_updates();
    if (const platform::AccelerometerSample* sample = motion_.accelerometer_data()) {
      const TooN::Vector<3>& a = sample->acceleration_g;
      core_.on_accelerometer(static_cast<float>(a[1]), static_cast<float>(a[0]),
                             static_cast<float>(a[2]), t);
    } else {
      std::cerr << "ERROR: No 'accelerometer' data avilable. Active: "
                << (motion_.accelerometer_active() ? 1 : 0) << "\n";
      sensor_failure = true;
    }
  }

  core_.update(pixel_buffer_->pixels, t);
  core_.end_frame();

  // The gyro alert is shown at most once in the loop's life, since gyro_failure_ is never reset.
  if (sensor_failure && !gyro_failure_) {
    gyro_failure_ = true;
    show_one_button_alert(
        alerts_, 0, "Gyro not working",
        "It seems like the gyro in your device is not working correctly. Try to restart your "
        "device to fix the problem.",
        "Hide warning");
  }
}

// The core's returned flags are discarded for every phase.
void FrameLoop::on_touch(TouchPhase phase, double x, double y) {
  switch (phase) {
    case TouchPhase::began:
      core_.on_touch_began(x, y);
      break;
    case TouchPhase::moved:
      core_.on_touch_moved(x, y);
      break;
    case TouchPhase::ended:
      core_.on_touch_ended(x, y);
      break;
    case TouchPhase::cancelled:
      core_.on_touch_cancelled(x, y);
      break;
  }
}

void FrameLoop::on_rotation(double radians, GestureState state) {
  core_.on_rotation_gesture(radians, state == GestureState::ended);
}

void FrameLoop::on_pinch(double scale, GestureState state) {
  core_.on_pinch_gesture(scale, state == GestureState::ended);
}

void FrameLoop::on_pan(double x, double y, double translation_x, double translation_y,
                       GestureState state) {
  core_.on_pan_gesture(x, y, translation_x, translation_y, state == GestureState::ended);
}

void FrameLoop::start_graphics() {
  core_.resume();
}
void FrameLoop::stop_graphics() {
  core_.pause();
}

// Only fixes older than 300 s are dropped; a fix exactly 300 s old is still used.
void FrameLoop::on_location(double latitude, double longitude, double horizontal_accuracy,
                            double age_seconds) {
  // The core exists for the loop's whole life, so no fix has to wait for it.
  if (age_seconds > kMaxLocationAgeSeconds) return;
  update_location(latitude, longitude, horizontal_accuracy);
}

void FrameLoop::update_location(double latitude, double longitude, double accuracy) {
  // Altitude is always sent as 0, both to the core and to the listener.
  core_.set_location(latitude, longitude, 0, accuracy);
  if (location_listener_) location_listener_(latitude, longitude, 0, accuracy);
}

}  // namespace shell
