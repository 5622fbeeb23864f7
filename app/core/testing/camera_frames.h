// What the frame-loop tests of the core hand the application object as the shell would: a grey
// synthetic frame as the BGRA camera buffer, sensor vectors as (x, y, z) arrays, and a whole
// synthetic camera sequence run through the application object frame by frame.
#pragma once

#include <TooN/TooN.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/synthetic_sequence.h"
#include "sdk/core/image.h"

class Tervala;
namespace gl {
class GlContext;
}

namespace core_testing {

std::vector<std::uint8_t> bgra_of(const vision::Image<unsigned char>& grey);

inline std::array<double, 3> array_of(const TooN::Vector<3>& v) {
  return {v[0], v[1], v[2]};
}

// A 320 x 240 sequence of frame_count frames: small enough to keep the tests quick, large
// enough for the SDK to build a map within 90 frames.
platform::SyntheticSequenceOptions small_sequence(int frame_count);

// A synthetic camera sequence run as the shell runs the camera. Made before the SDK's first
// use: it loads the SDK profiles of the sequence's device and sets the sequence's camera
// parameters, which resets what else the store holds (the service addresses among it), so
// a test sets those afterwards.
class SequenceFrames {
 public:
  explicit SequenceFrames(const platform::SyntheticSequenceOptions& options);

  // The next frame: the first one initialises the core for the context's size; the camera
  // image is handed in and drawn into the context, the device motion and accelerometer of its
  // time follow, then before_update runs and the core updates and ends the frame. With blank,
  // the camera sees flat grey.
  void run(Tervala& app, gl::GlContext& context,
           const std::function<void()>& before_update = nullptr, bool blank = false);

  const platform::SyntheticSequence& sequence() const { return sequence_; }
  const platform::SyntheticSequenceOptions& options() const { return sequence_.options(); }
  // The next frame's number and time.
  int index() const { return index_; }
  double next_time() const { return sequence_.frame_time(index_); }
  // The camera buffer of the frame run last.
  const std::vector<std::uint8_t>& bgra() const { return bgra_; }

 private:
  platform::SyntheticSequence sequence_;
  std::vector<std::uint8_t> bgra_;
  int index_ = 0;
};

}  // namespace core_testing
