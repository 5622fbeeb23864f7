// The phone's camera capture and motion manager as the shell's frame loop uses them: a capture
// that delivers BGRA frames on the main run loop while it runs, and a motion manager read by
// polling once per frame. Implemented over sequence folders (platform/sequence_devices.h) and
// by test doubles. Main thread only.
#pragma once

#include <functional>

#include "platform/sequence_reader.h"

namespace platform {

// One delivered camera frame: pixels in the capture's video format, rows packed, valid only
// during the delivery call.
struct CapturedFrame {
  int width = 0;
  int height = 0;
  double time_seconds = 0;
  const unsigned char* pixels = nullptr;
};

class CameraCapture {
 public:
  virtual ~CameraCapture() = default;
  // Called on the main run loop for every frame while the capture runs; set before start.
  virtual void set_frame_handler(std::function<void(const CapturedFrame&)> handler) = 0;
  // Frames closer together than 1/fps are discarded, as late frames are on the phone.
  virtual void set_frame_rate(double frames_per_second) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool running() const = 0;
};

class MotionManager {
 public:
  virtual ~MotionManager() = default;
  virtual bool device_motion_available() const = 0;
  virtual bool accelerometer_available() const = 0;
  virtual void start_device_motion_updates() = 0;
  virtual void start_accelerometer_updates() = 0;
  virtual bool device_motion_active() const = 0;
  virtual bool accelerometer_active() const = 0;
  // The latest sample, or null while none has arrived (or updates are not active).
  virtual const MotionSample* device_motion() const = 0;
  virtual const AccelerometerSample* accelerometer_data() const = 0;
};

}  // namespace platform
