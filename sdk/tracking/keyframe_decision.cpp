/*
 * Runs a fixed chain of tests, and the first test that matches decides the outcome. Forcing
 * outranks every refusal, and all refusals (switch, timing, tracking stability, queue, mode
 * limits) come before any reason to add. The only state kept between calls is `pending`. Distance
 * and overlap outcomes set it, and only the pending outcome clears it.
 */
#include "sdk/tracking/keyframe_decision.h"

namespace slam {

KeyframeDecision decide_keyframe(const KeyframeDecisionInput& in, bool& pending) {
  const auto yes = [](int reason) { return KeyframeDecision{true, reason}; };
  const auto no = [](int reason) { return KeyframeDecision{false, reason}; };
  if (in.force) return yes(kKeyframeForced);
  // In tracker mode the map must not grow, whatever the camera does.
  if (in.no_keyframes || in.mode == 1) return no(kKeyframeSwitchedOff);
  // Key frame 50 with a limit of 20: frame 70 is still too soon, and frame 71 passes.
  if (in.frame_count <= in.last_keyframe_frame + in.temporal_limit) return no(kKeyframeTooSoon);
  if (in.good_frame_count < 10) return no(kKeyframeTrackingUnsettled);
  // The size is widened to a signed type so the comparison with the int limit is signed.
  if (static_cast<long long>(in.queue_size) >= in.max_queue_size) return no(kKeyframeQueueFull);
  // Unsigned, so that -1 means "never stop".
  if (in.mode == 2 &&
      unsigned(in.live_keyframes + in.recorded_poses) >= unsigned(in.stop_after_n_keyframes))
    return no(kKeyframeEnoughKeyframes);
  if (in.mode == 3 && in.live_keyframes >= 2) return no(kKeyframePlanarMapComplete);
  const float jitter = in.jitter_h * in.jitter_v;
  const double d = in.distance_squared;
  // With jitter 0.01 x 0.01 this bound is 32768 x 1e-4, about 3.3. A busy queue skips this test
  // even beyond the bound and falls through to the distance test.
  if (d > double(32768.0f * jitter) && in.queue_empty) return yes(kKeyframeStillCameraMoved);
  if (in.queue_empty && in.mode == 2 &&
      (in.live_keyframes < 2 || 100 * d > in.largest_baseline_squared))
    return yes(kKeyframePlanarBaseline);
  // Both bounds must be exceeded strictly. With jitter 1e-4 the first is 4e-4, and with one
  // recorded pose the second is 0.006.
  if (d > double(4.0f * jitter) && d > 0.003 * (in.recorded_poses + 1)) {
    pending = true;
    return yes(kKeyframeDistance);
  }
  if (in.overlap < in.overlap_threshold) {
    pending = true;
    return yes(kKeyframeOverlap);
  }
  // An earlier wish is honoured only once the queue has drained and the pose error is above 5e-6.
  if (pending && in.queue_empty && in.pose_error > 5e-6) {
    pending = false;
    return yes(kKeyframePending);
  }
  return no(kKeyframeNotNeeded);
}

}  // namespace slam
