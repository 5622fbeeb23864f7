// Whether a tracked frame should become a key frame of the map: how long since the last one,
// how stable tracking is, whether the mapper keeps up and in which mode it runs, how far the
// camera is from every view the map has or will have, and how much it overlaps them. A pure
// function of its inputs; each outcome carries a code that tells which test decided.
#pragma once

#include <cstddef>

namespace slam {

// Outcome codes.
enum KeyframeReason {
  kKeyframeNotNeeded = 1,
  kKeyframeSwitchedOff = 0,  // switch 18, or the mapper in tracker mode
  kKeyframeTooSoon = 2,
  kKeyframeTrackingUnsettled = 3,
  kKeyframeQueueFull = 4,
  kKeyframePlanarMapComplete = 5,
  kKeyframeEnoughKeyframes = 6,
  kKeyframeForced = 7,
  kKeyframeStillCameraMoved = 8,
  kKeyframePlanarBaseline = 9,
  kKeyframeDistance = 10,
  kKeyframeOverlap = 11,
  kKeyframePending = 12,
};

struct KeyframeDecisionInput {
  bool force = false;         // switch 13
  bool no_keyframes = false;  // switch 18
  int frame_count = 0;
  int last_keyframe_frame = 0;
  double temporal_limit = 20;  // frames
  int good_frame_count = 0;
  std::size_t queue_size = 0;
  bool queue_empty = true;
  int max_queue_size = 3;
  int mode = 0;  // 0 normal, 1 tracker mode, 2 continuous planar, 3 one-key-frame planar
  int stop_after_n_keyframes = -1;
  int live_keyframes = 0;
  int recorded_poses = 0;
  // Squared distance from the camera centre to the nearest known view (largest double when
  // there is none), and the largest overlap with those nearest views.
  double distance_squared = 0;
  double overlap = 0;
  float jitter_h = 0, jitter_v = 0;
  // Largest squared distance between key frame 0's camera centre and another's.
  double largest_baseline_squared = 0;
  double overlap_threshold = 0.2;
  double pose_error = 0;
};

struct KeyframeDecision {
  bool add = false;
  int reason = kKeyframeNotNeeded;
};

// `pending` carries the wish for a key frame from a distance or overlap outcome to a later
// frame with an empty queue; the decision sets and clears it.
KeyframeDecision decide_keyframe(const KeyframeDecisionInput& in, bool& pending);

}  // namespace slam
