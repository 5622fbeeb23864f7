/*
 * Exercises FrameLoop with a core, camera and motion manager that record into one shared log, a
 * recording shell that collects alerts, and a virtual run loop whose advance fires due timers. The
 * fixture's make builds the loop and runs init_capture, and deliver pushes a frame through the
 * camera's stored handler. Each test can therefore compare the exact sequence of core, camera and
 * view calls. The tests cover start-up timing and frame order, sensor and hardware alerts,
 * empty-frame and runtime-error restarts, location age filtering, touch and gesture forwarding,
 * and the frame-rate choice.
 */
#include "app/shell/frame_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/shell/startup.h"
#include "platform/testing/recording_shell.h"
#include "platform/testing/virtual_run_loop.h"
#include "sdk/core/config_store.h"

namespace shell {
namespace {

using Log = std::vector<std::string>;

// Formats up to three doubles with printf rules into a 96-byte buffer, truncating longer text;
// callers pass 0 for the unused arguments.
std::string text(const char* format, double a, double b, double c) {
  char buffer[96];
  std::snprintf(buffer, sizeof(buffer), format, a, b, c);
  return buffer;
}

// Appends one line per call to the shared log, so a test sees the core's calls interleaved with
// camera and view events in their real order.
class RecordingCore : public FrameCore {
 public:
  explicit RecordingCore(Log& log) : log_(log) {}
  // Tests set this directly to skip the first-frame initialisation.
  bool initialized = false;

  bool is_initialized() const override { return initialized; }
  void init(int vw, int vh, int w, int h, int format, const std::string& model) override {
    initialized = true;
    log_.push_back("init " + std::to_string(vw) + "x" + std::to_string(vh) + " " +
                   std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(format) +
                   " " + model);
  }
  void on_camera_frame(const void*) override { log_.push_back("camera_frame"); }
  void clear_frame() override { log_.push_back("clear_frame"); }
  void draw_camera_feed() override { log_.push_back("draw_camera_feed"); }
  void on_device_motion(double t, const std::array<double, 3>& g, const std::array<double, 3>& u,
                        const std::array<double, 3>& r) override {
    log_.push_back(text("motion g %g %g %g", g[0], g[1], g[2]) +
                   text(" u %g %g %g", u[0], u[1], u[2]) + text(" r %g %g %g", r[0], r[1], r[2]) +
                   text(" t %g", t, 0, 0));
  }
  void on_accelerometer(double x, double y, double z, double t) override {
    log_.push_back(text("accelerometer %g %g %g", x, y, z) + text(" t %g", t, 0, 0));
  }
  void update(const void* pixels, double t) override {
    log_.push_back(text("update %g", t, 0, 0) + (pixels ? "" : " no pixels"));
  }
  void end_frame() override { log_.push_back("end_frame"); }
  void pause() override { log_.push_back("pause"); }
  void resume() override { log_.push_back("resume"); }
  void set_location(double lat, double lon, double alt, double accuracy) override {
    log_.push_back(text("location %g %g %g", lat, lon, alt) + text(" %g", accuracy, 0, 0));
  }
  bool on_touch_began(double x, double y) override { return touch("began", x, y); }
  bool on_touch_moved(double x, double y) override { return touch("moved", x, y); }
  bool on_touch_ended(double x, double y) override { return touch("ended", x, y); }
  bool on_touch_cancelled(double x, double y) override { return touch("cancelled", x, y); }
  void on_rotation_gesture(double radians, bool ended) override {
    log_.push_back(text("rotation %g %g", radians, ended, 0));
  }
  void on_pinch_gesture(double scale, bool ended) override {
    log_.push_back(text("pinch %g %g", scale, ended, 0));
  }
  void on_pan_gesture(double x, double y, double tx, double ty, bool ended) override {
    log_.push_back(text("pan %g %g", x, y, 0) + text(" %g %g %g", tx, ty, ended));
  }
  // Always true, so recognize_simultaneously is expected to return true.
  bool gestures_enabled() const override { return true; }

 private:
  bool touch(const char* phase, double x, double y) {
    log_.push_back(std::string("touch ") + phase + text(" %g %g", x, y, 0));
    return true;
  }
  Log& log_;
};

// Keeps the handler the loop installs so deliver can call it directly; only start and stop are
// logged.
class FakeCamera : public platform::CameraCapture {
 public:
  explicit FakeCamera(Log& log) : log_(log) {}
  std::function<void(const platform::CapturedFrame&)> handler;
  double frame_rate = 0;
  bool is_running = false;

  void set_frame_handler(std::function<void(const platform::CapturedFrame&)> h) override {
    handler = std::move(h);
  }
  void set_frame_rate(double fps) override { frame_rate = fps; }
  void start() override {
    log_.push_back("camera start");
    is_running = true;
  }
  void stop() override {
    log_.push_back("camera stop");
    is_running = false;
  }
  bool running() const override { return is_running; }

 private:
  Log& log_;
};

// Both sensors report as available but inactive until the loop starts them; resetting a sample
// makes its getter return null.
class FakeMotion : public platform::MotionManager {
 public:
  bool has_motion = true, has_accelerometer = true;
  bool motion_on = false, accelerometer_on = false;
  std::optional<platform::MotionSample> motion;
  std::optional<platform::AccelerometerSample> accelerometer;

  bool device_motion_available() const override { return has_motion; }
  bool accelerometer_available() const override { return has_accelerometer; }
  void start_device_motion_updates() override { motion_on = true; }
  void start_accelerometer_updates() override { accelerometer_on = true; }
  bool device_motion_active() const override { return motion_on; }
  bool accelerometer_active() const override { return accelerometer_on; }
  const platform::MotionSample* device_motion() const override {
    return motion ? &*motion : nullptr;
  }
  const platform::AccelerometerSample* accelerometer_data() const override {
    return accelerometer ? &*accelerometer : nullptr;
  }
};

class FrameLoopTest : public ::testing::Test {
 protected:
  // The global configuration is reset here and in the destructor so one test's settings never
  // reach another. Each sample component is distinct, so an axis swap shows in the logged numbers.
  FrameLoopTest() {
    vision::global_config = vision::ConfigStore();
    platform::MotionSample m;
    m.time_seconds = 7;
    m.gravity_g = TooN::makeVector(1, 2, 3);
    m.user_acceleration_g = TooN::makeVector(4, 5, 6);
    m.rotation_rate_rad_per_s = TooN::makeVector(7, 8, 9);
    motion.motion = m;
    platform::AccelerometerSample a;
    a.acceleration_g = TooN::makeVector(0.5, 0.25, 1);
    motion.accelerometer = a;
  }
  ~FrameLoopTest() override { vision::global_config = vision::ConfigStore(); }

  // The view's draw logs bind and present around the drawing. The clock lambda reads the member
  // media_time at each call, so a test may change it between frames.
  FrameLoop& make(const std::string& model = "iPhone4,1") {
    FrameView view{320, 480, [this](const std::function<void()>& draw) {
                     log.push_back("view bind");
                     draw();
                     log.push_back("view present");
                   }};
    loop_ = std::make_unique<FrameLoop>(core, camera, motion, &shell, run_loop, view, model,
                                        [this] { return media_time; });
    loop_->init_capture();
    return *loop_;
  }
  // Uses the shared 640x480 buffer even when a smaller or empty size is given; only width and
  // height vary.
  void deliver(int width = 640, int height = 480) {
    platform::CapturedFrame frame{width, height, 1.0, pixels.data()};
    camera.handler(frame);
  }

  Log log;
  RecordingCore core{log};
  FakeCamera camera{log};
  FakeMotion motion;
  platform::RecordingShell shell;
  platform::VirtualRunLoop run_loop;
  // 640 * 480 pixels at 4 bytes each.
  std::vector<unsigned char> pixels = std::vector<unsigned char>(640 * 480 * 4);
  double media_time = 12.5;
  std::unique_ptr<FrameLoop> loop_;
};

TEST_F(FrameLoopTest, TheFirstFrameInitialisesTheCoreAndEveryFrameRunsInOrder) {
  make();
  // Nothing is logged yet: motion updates are not logged, and the camera start is scheduled 0.2 s
  // ahead.
  EXPECT_TRUE(log.empty());  // the camera starts 0.2 s after its set-up
  run_loop.advance(0.19);
  EXPECT_TRUE(log.empty());
  run_loop.advance(0.02);
  EXPECT_EQ(log, Log{"camera start"});
  EXPECT_EQ(camera.frame_rate, 30);

  log.clear();
  deliver();
  // gravity (1, 2, 3) logs as 2 1 3 and the accelerometer's (0.5, 0.25, 1) as 0.25 0.5 1; motion
  // carries the sample time 7, while the accelerometer and update carry the media time 12.5.
  const Log frame = {"camera_frame",
                     "view bind",
                     "clear_frame",
                     "draw_camera_feed",
                     "motion g 2 1 3 u 5 4 6 r 8 7 9 t 7",
                     "accelerometer 0.25 0.5 1 t 12.5",
                     "update 12.5",
                     "end_frame",
                     "view present"};
  // The first frame stops the camera and initialises the core with the 320x480 view, the 640x480
  // frame, format 2 and the model before the usual frame steps.
  Log first = {"camera stop", "init 320x480 640x480 2 iPhone4,1"};
  first.insert(first.end(), frame.begin(), frame.end());
  EXPECT_EQ(log, first);
  EXPECT_FALSE(camera.is_running);  // until the web user interface is hidden

  // Once the camera runs again and the core is initialised, a frame logs only the common sequence.
  loop_->start_camera();
  log.clear();
  deliver();
  EXPECT_EQ(log, frame);
  EXPECT_TRUE(shell.alerts.empty());
}

TEST_F(FrameLoopTest, PauseAndResumeReachTheCore) {
  make();
  loop_->stop_graphics();
  loop_->start_graphics();
  EXPECT_EQ(log, (Log{"pause", "resume"}));
}

TEST_F(FrameLoopTest, MissingSamplesAreReportedAndWarnOnceButTheFrameIsDrawn) {
  motion.motion.reset();
  motion.accelerometer.reset();
  make();
  // Marking the core initialised keeps init and the camera stop out of the log.
  core.initialized = true;
  ::testing::internal::CaptureStderr();
  deliver();
  deliver();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  // Active is 1 because init_capture already started both updates.
  EXPECT_NE(errors.find("ERROR: No 'device motion' data avilable. Active: 1\n"), std::string::npos);
  EXPECT_NE(errors.find("ERROR: No 'accelerometer' data avilable. Active: 1\n"), std::string::npos);
  EXPECT_EQ(std::count(log.begin(), log.end(), "update 12.5"), 2);
  ASSERT_EQ(shell.alerts.size(), 1u);
  EXPECT_EQ(shell.alerts[0].title, "Gyro not working");
  EXPECT_EQ(shell.alerts[0].cancel_button, std::optional<std::string>("Hide warning"));
  EXPECT_TRUE(loop_->gyro_failure());
}

// With the configuration expecting device motion and none available, both frames are dropped
// before the core sees them; init still runs on the first, but only frame and update calls are
// counted.
TEST_F(FrameLoopTest, MotionExpectedButMissingDropsEveryFrameWithOneAlert) {
  vision::global_config.set_string("slam.device_motion_available", "1");
  motion.has_motion = false;
  make();
  deliver();
  deliver();
  EXPECT_EQ(std::count(log.begin(), log.end(), "camera_frame"), 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), "update 12.5"), 0);
  ASSERT_EQ(shell.alerts.size(), 1u);
  EXPECT_EQ(shell.alerts[0].tag, kHardwareAlertTag);
  EXPECT_EQ(shell.alerts[0].title, "Hardware unresponsive");
}

// After 0.2 s the camera runs; the first empty frame stops it, and the second is ignored because
// the restart is pending. The camera starts again between 0.99 s and 1.01 s later, and the core is
// never initialised.
TEST_F(FrameLoopTest, AnEmptyFrameRestartsTheCameraASecondLater) {
  make();
  run_loop.advance(0.2);
  log.clear();
  deliver(0, 480);
  deliver(0, 480);  // a restart is pending already
  EXPECT_EQ(log, Log{"camera stop"});
  EXPECT_TRUE(loop_->restarting_camera());
  run_loop.advance(0.99);
  EXPECT_FALSE(camera.is_running);
  run_loop.advance(0.02);
  EXPECT_TRUE(camera.is_running);
  EXPECT_FALSE(loop_->restarting_camera());
  EXPECT_FALSE(core.initialized);
}

// The restart fires between 0.19 s and 0.21 s after the error, stopping and then starting the
// camera. Its flag stays set, so a direct restart_camera call adds nothing.
TEST_F(FrameLoopTest, ARuntimeErrorRestartsTheCaptureAfterAFifthOfASecond) {
  make();
  run_loop.advance(0.2);
  log.clear();
  loop_->on_capture_runtime_error();
  run_loop.advance(0.19);
  EXPECT_TRUE(log.empty());
  run_loop.advance(0.02);
  EXPECT_EQ(log, (Log{"camera stop", "camera start"}));
  loop_->restart_camera();  // still pending: nothing
  EXPECT_EQ(log.size(), 2u);
}

TEST_F(FrameLoopTest, FreshLocationFixesReachTheCoreAndTheListener) {
  make();
  Log heard;
  loop_->set_location_listener([&](double lat, double lon, double alt, double acc) {
    heard.push_back(text("%g %g %g", lat, lon, alt));
  });
  // An age of 301 s is over the 300 s limit and is dropped; 299 s passes, and altitude arrives as
  // 0.
  loop_->on_location(1, 2, 5, 301);
  loop_->on_location(3, 4, 6, 299);
  EXPECT_EQ(log, Log{"location 3 4 0 6"});
  EXPECT_EQ(heard, Log{"3 4 0"});
}

// The ended flag prints as 0 or 1 through %g; only GestureState::ended gives 1, while changed,
// cancelled and failed give 0.
TEST_F(FrameLoopTest, TouchesAndGesturesReachTheCoreAndOnlyARecognisedEndEnds) {
  make();
  loop_->on_touch(TouchPhase::began, 10, 20);
  loop_->on_touch(TouchPhase::moved, 11, 21);
  loop_->on_touch(TouchPhase::ended, 12, 22);
  loop_->on_touch(TouchPhase::cancelled, 13, 23);
  loop_->on_pinch(1.5, GestureState::changed);
  loop_->on_pinch(2, GestureState::ended);
  loop_->on_pinch(3, GestureState::cancelled);
  loop_->on_rotation(0.5, GestureState::failed);
  loop_->on_pan(1, 2, 3, 4, GestureState::ended);
  EXPECT_EQ(log, (Log{"touch began 10 20", "touch moved 11 21", "touch ended 12 22",
                      "touch cancelled 13 23", "pinch 1.5 0", "pinch 2 1", "pinch 3 0",
                      "rotation 0.5 0", "pan 1 2 3 4 1"}));
  EXPECT_TRUE(loop_->recognize_simultaneously());
}

// The rate depends on exact model strings, so a neighbouring model name gets 30.
TEST(CaptureFrameRateTest, OnlyTheTwoSlowModelsCaptureAtFifteen) {
  EXPECT_EQ(capture_frame_rate("iPhone2,1"), 15);
  EXPECT_EQ(capture_frame_rate("iPhone3,1"), 15);
  EXPECT_EQ(capture_frame_rate("iPhone3,2"), 30);
  EXPECT_EQ(capture_frame_rate("iPhone4,1"), 30);
}

}  // namespace
}  // namespace shell
