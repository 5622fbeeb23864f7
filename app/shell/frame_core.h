// The core's operations that the camera frame loop calls, as one interface, so the loop can be
// driven against a recording stand-in in tests; TervalaFrameCore forwards them to the
// application object. Main thread only.
#pragma once

#include <array>
#include <string>

class Tervala;

namespace shell {

// Per valid frame the frame loop calls on_camera_frame and then, inside the view's draw,
// clear_frame, draw_camera_feed, on_device_motion, on_accelerometer, update and end_frame, in that
// order; init comes once before them, on the first frame for which is_initialized is false.
class FrameCore {
 public:
  virtual ~FrameCore() = default;
  // Checked on every valid frame; while it is false, the loop stops the camera and calls init with
  // that frame's pixel size.
  virtual bool is_initialized() const = 0;
  // Viewport in points, video in pixels.
  virtual void init(int viewport_width, int viewport_height, int video_width, int video_height,
                    int video_format, const std::string& device_model) = 0;
  // Gets the same pixel pointer that update receives later in the same frame.
  virtual void on_camera_frame(const void* pixels) = 0;
  virtual void clear_frame() = 0;
  virtual void draw_camera_feed() = 0;
  // Vectors as (x, y, z) in the axes the SDK takes.
  virtual void on_device_motion(double timestamp, const std::array<double, 3>& gravity,
                                const std::array<double, 3>& user_acceleration,
                                const std::array<double, 3>& rotation_rate) = 0;
  // The loop passes x and y already swapped from the device's axes, and passes the media clock as
  // timestamp instead of a sample time.
  virtual void on_accelerometer(double x, double y, double z, double timestamp) = 0;
  // timestamp is the media clock value read when the frame's drawing began; update follows the
  // sensor calls and comes just before end_frame.
  virtual void update(const void* pixels, double timestamp) = 0;
  virtual void end_frame() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual void set_location(double latitude, double longitude, double altitude,
                            double accuracy) = 0;
  // Touches and gestures on the GL view, in points.
  virtual bool on_touch_began(double x, double y) = 0;
  virtual bool on_touch_moved(double x, double y) = 0;
  virtual bool on_touch_ended(double x, double y) = 0;
  virtual bool on_touch_cancelled(double x, double y) = 0;
  // ended is true only for a recogniser's ended state; cancelled and failed both arrive as false.
  virtual void on_rotation_gesture(double radians, bool ended) = 0;
  virtual void on_pinch_gesture(double scale, bool ended) = 0;
  virtual void on_pan_gesture(double x, double y, double translation_x, double translation_y,
                              bool ended) = 0;
  // The loop answers its simultaneous-recognition query with this value.
  virtual bool gestures_enabled() const = 0;
};

class TervalaFrameCore : public FrameCore {
 public:
  explicit TervalaFrameCore(Tervala& core) : core_(core) {}
  bool is_initialized() const override;
  void init(int viewport_width, int viewport_height, int video_width, int video_height,
            int video_format, const std::string& device_model) override;
  void on_camera_frame(const void* pixels) override;
  void clear_frame() override;
  void draw_camera_feed() override;
  void on_device_motion(double timestamp, const std::array<double, 3>& gravity,
                        const std::array<double, 3>& user_acceleration,
                        const std::array<double, 3>& rotation_rate) override;
  void on_accelerometer(double x, double y, double z, double timestamp) override;
  void update(const void* pixels, double timestamp) override;
  void end_frame() override;
  void pause() override;
  void resume() override;
  void set_location(double latitude, double longitude, double altitude, double accuracy) override;
  bool on_touch_began(double x, double y) override;
  bool on_touch_moved(double x, double y) override;
  bool on_touch_ended(double x, double y) override;
  bool on_touch_cancelled(double x, double y) override;
  void on_rotation_gesture(double radians, bool ended) override;
  void on_pinch_gesture(double scale, bool ended) override;
  void on_pan_gesture(double x, double y, double translation_x, double translation_y,
                      bool ended) override;
  bool gestures_enabled() const override;

 private:
  // Not owned: the referenced object must outlive this adapter.
  Tervala& core_;
};

}  // namespace shell
