#include "platform/sequence_devices.h"

#include <algorithm>
#include <iostream>

namespace platform {

SequenceMotionManager::SequenceMotionManager(const SequenceReader& reader)
    : has_motion_(!reader.motion().empty()), has_accelerometer_(!reader.accelerometer().empty()) {}

const MotionSample* SequenceMotionManager::device_motion() const {
  return motion_active_ && motion_ ? &*motion_ : nullptr;
}

const AccelerometerSample* SequenceMotionManager::accelerometer_data() const {
  return accelerometer_active_ && accelerometer_ ? &*accelerometer_ : nullptr;
}

namespace {

TooN::Vector<3> exchanged(const TooN::Vector<3>& v) {
  return TooN::makeVector(v[1], v[0], v[2]);
}

}  // namespace

void SequenceMotionManager::take_samples(const SequenceFrame& frame) {
  if (!frame.motion.empty()) {
    MotionSample m = frame.motion.back();
    m.gravity_g = exchanged(m.gravity_g);
    m.user_acceleration_g = exchanged(m.user_acceleration_g);
    m.rotation_rate_rad_per_s = exchanged(m.rotation_rate_rad_per_s);
    motion_ = m;
  }
  if (!frame.accelerometer.empty()) {
    AccelerometerSample a = frame.accelerometer.back();
    a.acceleration_g = exchanged(a.acceleration_g);
    accelerometer_ = a;
  }
}

SequenceCamera::SequenceCamera(const SequenceReader& reader, RunLoop& loop,
                               SequenceMotionManager* motion, bool paced)
    : reader_(reader), loop_(loop), motion_(motion), paced_(paced) {}

SequenceCamera::~SequenceCamera() {
  stop();
}

void SequenceCamera::set_frame_rate(double frames_per_second) {
  min_spacing_seconds_ = frames_per_second > 0 ? 1.0 / frames_per_second : 0;
}

void SequenceCamera::start() {
  if (running_) return;
  running_ = true;
  schedule();
}

void SequenceCamera::stop() {
  running_ = false;
  // The pace starts afresh with the next start.
  pace_anchor_.reset();
  if (timer_ != 0) loop_.cancel_timer(timer_);
  timer_ = 0;
}

void SequenceCamera::schedule() {
  if (!running_ || timer_ != 0) return;
  double delay = 0;
  if (paced_ && (next_ < reader_.frame_count() || (looping_ && reader_.frame_count() > 0))) {
    const double t = next_ < reader_.frame_count()
                         ? reader_.frames()[next_].time_seconds + loop_offset_seconds_
                         : reader_.frames()[0].time_seconds + loop_offset_seconds_ + loop_period();
    if (pace_anchor_) {
      // Against the clock, so that the time spent on a frame does not stretch the pace.
      delay =
          pace_anchor_->wall_seconds + (t - pace_anchor_->sequence_seconds) - loop_.now_seconds();
      // Far behind (a long stall): the lag is dropped rather than made up in a burst.
      if (delay < -kMaxPaceLagSeconds) pace_anchor_.reset();
    } else if (last_read_time_) {
      delay = t - *last_read_time_;
    }
    delay = std::max(0.0, delay);
  }
  timer_ = loop_.add_timer(delay, false, [this] {
    timer_ = 0;
    deliver_next();
    schedule();
  });
}

double SequenceCamera::loop_period() const {
  const auto& frames = reader_.frames();
  // One frame's spacing after the last frame, the first comes again.
  const double spacing =
      frames.size() > 1 ? frames[1].time_seconds - frames[0].time_seconds : 1.0 / 30;
  return frames.back().time_seconds - frames.front().time_seconds + spacing;
}

void SequenceCamera::offset_samples(SequenceFrame& frame) const {
  if (loop_offset_seconds_ == 0) return;
  // Played again: the samples' stamps go on from where the last play ended.
  for (MotionSample& m : frame.motion) m.time_seconds += loop_offset_seconds_;
  for (AccelerometerSample& a : frame.accelerometer) a.time_seconds += loop_offset_seconds_;
}

void SequenceCamera::deliver_next() {
  if (next_ >= reader_.frame_count() && looping_ && reader_.frame_count() > 0) {
    loop_offset_seconds_ += loop_period();
    next_ = 0;
  }
  if (next_ >= reader_.frame_count()) {
    stop();
    if (end_handler_) end_handler_();
    return;
  }
  // Late: the frame after this one is due already. Only its samples reach the sensors.
  while (paced_ && discard_late_ && pace_anchor_ && next_ + 1 < reader_.frame_count() &&
         pace_anchor_->wall_seconds + (reader_.frames()[next_ + 1].time_seconds +
                                       loop_offset_seconds_ - pace_anchor_->sequence_seconds) <=
             loop_.now_seconds()) {
    SequenceFrame skipped = reader_.read_samples(next_);
    last_read_time_ = skipped.time_seconds + loop_offset_seconds_;
    ++next_;
    offset_samples(skipped);
    if (motion_) motion_->take_samples(skipped);
  }
  const std::size_t index = next_++;
  const double t = reader_.frames()[index].time_seconds + loop_offset_seconds_;
  last_read_time_ = t;
  if (paced_ && !pace_anchor_) pace_anchor_ = PaceAnchor{loop_.now_seconds(), t};
  SequenceFrame frame;
  try {
    frame = reader_.read_frame(index, kVideoBgra);
  } catch (const SequenceError& e) {
    std::cerr << "skipping frame " << index << ": " << e.what() << "\n";
    return;
  }
  offset_samples(frame);
  // The sensors keep running while frames are dropped.
  if (motion_) motion_->take_samples(frame);
  // A frame too soon after the last one is dropped, as the capture drops late frames.
  if (last_delivered_time_ && t - *last_delivered_time_ < min_spacing_seconds_ - 1e-6) return;
  last_delivered_time_ = t;
  ++delivered_;
  if (handler_) handler_(CapturedFrame{frame.width, frame.height, t, frame.pixels.data()});
}

}  // namespace platform
