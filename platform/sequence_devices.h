// The camera and motion manager of the program: a sequence folder played on the main run loop,
// at the pace of its time stamps or as fast as the loop takes it. Each frame's motion and
// accelerometer samples become the motion manager's latest readings just before the frame is
// delivered, as a phone's sensors run ahead of its camera. Sequences store motion in the axes
// the app hands to the SDK; the phone's motion manager reports it with the first two axes
// exchanged (the shell exchanges them back), so the readings here are exchanged likewise.
// Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "platform/capture_devices.h"
#include "platform/run_loop.h"
#include "platform/sequence_reader.h"

namespace platform {

class SequenceMotionManager : public MotionManager {
 public:
  // Device motion is available when the folder has motion samples, the accelerometer when it
  // has accelerometer samples.
  explicit SequenceMotionManager(const SequenceReader& reader);

  bool device_motion_available() const override { return has_motion_; }
  bool accelerometer_available() const override { return has_accelerometer_; }
  void start_device_motion_updates() override { motion_active_ = has_motion_; }
  void start_accelerometer_updates() override { accelerometer_active_ = has_accelerometer_; }
  bool device_motion_active() const override { return motion_active_; }
  bool accelerometer_active() const override { return accelerometer_active_; }
  const MotionSample* device_motion() const override;
  const AccelerometerSample* accelerometer_data() const override;

  // The frame's samples arrived; the last of each kind becomes the latest reading, in the
  // phone's axes.
  void take_samples(const SequenceFrame& frame);

 private:
  bool has_motion_ = false;
  bool has_accelerometer_ = false;
  bool motion_active_ = false;
  bool accelerometer_active_ = false;
  std::optional<MotionSample> motion_;
  std::optional<AccelerometerSample> accelerometer_;
};

class SequenceCamera : public CameraCapture {
 public:
  // A paced replay that falls this far behind its stamps picks up the pace from where it is.
  static constexpr double kMaxPaceLagSeconds = 0.25;

  // paced: frames come at the pace of their time stamps, whatever time each takes to handle
  // (as long as it takes less than their spacing); otherwise one per loop turn.
  // motion may be null. The reader, loop and motion manager must outlive the camera.
  SequenceCamera(const SequenceReader& reader, RunLoop& loop, SequenceMotionManager* motion,
                 bool paced);
  ~SequenceCamera() override;

  void set_frame_handler(std::function<void(const CapturedFrame&)> handler) override {
    handler_ = std::move(handler);
  }
  void set_frame_rate(double frames_per_second) override;
  void start() override;
  void stop() override;
  bool running() const override { return running_; }

  // Called once after the last frame was delivered (the capture then stops).
  void set_end_handler(std::function<void()> handler) { end_handler_ = std::move(handler); }
  // Plays the sequence again from its first frame whenever it ends, as a camera that never
  // stops: stamps (the frames' and the samples') go on growing, one frame's spacing after the
  // last. The view jumps back to where the sequence began.
  void set_looping(bool looping) { looping_ = looping; }
  // A paced camera discards a frame whose successor is already due when its turn comes, as the
  // phone's capture discards late frames: a slow app then sees fewer frames at the true pace
  // rather than every frame in slow motion. The sensors' samples of discarded frames still
  // arrive. Off by default, so that a replay hands over every frame.
  void set_discard_late_frames(bool discard) { discard_late_ = discard; }
  // The sequence's clock: the time stamp of the last frame read (0 before the first). The
  // program's media clock, since on the phone sensors and frames share the media clock.
  double sequence_time() const { return last_read_time_.value_or(0.0); }
  // Frames read so far (delivered or discarded), and frames delivered.
  std::size_t frames_read() const { return next_; }
  std::size_t frames_delivered() const { return delivered_; }

 private:
  // The time from the first frame of one play to the first of the next.
  double loop_period() const;
  void schedule();
  void deliver_next();
  void offset_samples(SequenceFrame& frame) const;

  const SequenceReader& reader_;
  RunLoop& loop_;
  SequenceMotionManager* motion_;
  bool paced_;
  bool running_ = false;
  TimerId timer_ = 0;
  std::size_t next_ = 0;
  std::size_t delivered_ = 0;
  double min_spacing_seconds_ = 0;
  std::optional<double> last_read_time_;
  // Paced frames are due at the anchor's loop time plus their stamp's distance from the
  // anchor's stamp.
  struct PaceAnchor {
    double wall_seconds;
    double sequence_seconds;
  };
  std::optional<PaceAnchor> pace_anchor_;
  bool looping_ = false;
  bool discard_late_ = false;
  double loop_offset_seconds_ = 0;  // added to every stamp of the current play
  std::optional<double> last_delivered_time_;
  std::function<void(const CapturedFrame&)> handler_;
  std::function<void()> end_handler_;
};

}  // namespace platform
