/*
 * Starts every case from a frame that decide_keyframe would add for distance, applies one change,
 * and checks the reason, the add flag and `pending` after the call. Pairs of cases sit on either
 * side of one threshold. A closing sequence checks that the still-camera outcome needs an empty
 * queue and that the largest double still counts as a distance.
 */
#include "sdk/tracking/keyframe_decision.h"

#include <gtest/gtest.h>

#include <limits>

namespace slam {
namespace {

// A frame that passes every "no" test and is far from every known view.
KeyframeDecisionInput ready() {
  KeyframeDecisionInput in;
  in.frame_count = 100;
  in.last_keyframe_frame = 50;
  in.temporal_limit = 20;
  in.good_frame_count = 30;
  in.queue_size = 0;
  in.queue_empty = true;
  in.max_queue_size = 3;
  in.live_keyframes = 5;
  // The distance bound per pose becomes 0.003 x (1 + 1) = 0.006.
  in.recorded_poses = 1;
  // 0.5 exceeds 4e-4 and 0.006 but stays below the still-camera bound of about 3.3, so the
  // unchanged frame yields code 10 and sets pending.
  in.distance_squared = 0.5;
  in.overlap = 0.9;
  in.jitter_h = 0.01f;
  in.jitter_v = 0.01f;
  in.largest_baseline_squared = 1.0;
  in.overlap_threshold = 0.2;
  in.pose_error = 1e-6;
  return in;
}

TEST(KeyframeDecision, EachCodeAtItsBoundary) {
  const double far = 32768.0 * 0.01f * 0.01f;  // the still-camera distance, about 3.3
  // pending_before seeds the flag passed in, and pending_after is its expected value after the
  // call.
  struct Case {
    const char* name;
    void (*change)(KeyframeDecisionInput&);
    bool pending_before;
    int reason;
    bool add;
    bool pending_after;
  } cases[] = {
      {"forced even when switched off", [](auto& in) { in.force = in.no_keyframes = true; }, false,
       7, true, false},
      {"switch 18", [](auto& in) { in.no_keyframes = true; }, false, 0, false, false},
      {"tracker mode", [](auto& in) { in.mode = 1; }, false, 0, false, false},
      {"frame 70 is not past 50 + 20", [](auto& in) { in.frame_count = 70; }, false, 2, false,
       false},
      {"frame 71 is", [](auto& in) { in.frame_count = 71; }, false, 10, true, true},
      {"9 good frames", [](auto& in) { in.good_frame_count = 9; }, false, 3, false, false},
      {"10 good frames", [](auto& in) { in.good_frame_count = 10; }, false, 10, true, true},
      {"queue at its limit", [](auto& in) { in.queue_size = 3, in.queue_empty = false; }, false, 4,
       false, false},
      {"continuous planar, 6 key frames of 6",
       [](auto& in) { in.mode = 2, in.stop_after_n_keyframes = 6; }, false, 6, false, false},
      {"continuous planar, -1 never stops",
       [](auto& in) { in.mode = 2, in.stop_after_n_keyframes = -1; }, false, 9, true, false},
      {"one-key-frame planar with 2", [](auto& in) { in.mode = 3, in.live_keyframes = 2; }, false,
       5, false, false},
      {"one-key-frame planar with 1", [](auto& in) { in.mode = 3, in.live_keyframes = 1; }, false,
       10, true, true},
      {"still camera moved", [](auto& in) { in.jitter_h = in.jitter_v = 0.001f; }, false, 8, true,
       false},
      {"planar baseline: 100 D > largest",
       [](auto& in) { in.mode = 2, in.queue_size = 0, in.distance_squared = 0.0101; }, false, 9,
       true, false},
      {"distance below 4 h v", [](auto& in) { in.distance_squared = 4 * 0.01f * 0.01f; }, false, 1,
       false, false},
      {"distance below 0.003 per recorded pose",
       [](auto& in) { in.distance_squared = 0.006, in.recorded_poses = 1; }, false, 1, false,
       false},
      {"overlap below the threshold",
       [](auto& in) { in.distance_squared = 0.0001, in.overlap = 0.19; }, false, 11, true, true},
      {"pending, queue empty, pose error above 5e-6",
       [](auto& in) { in.distance_squared = 0.0001, in.pose_error = 6e-6; }, true, 12, true, false},
      {"pending, pose error 5e-6", [](auto& in) { in.distance_squared = 0.0001; }, true, 1, false,
       true},
      {"pending, queue not empty",
       [](auto& in) {
         // Size and emptiness are set together because the queue-full test reads the size while
         // the later tests read the flag.
         in.distance_squared = 0.0001, in.pose_error = 6e-6, in.queue_size = 1,
         in.queue_empty = false;
       },
       true, 1, false, true},
      {"nothing", [](auto& in) { in.distance_squared = 0.0001; }, false, 1, false, false},
  };
  // Each case starts from a fresh ready() frame, so no change leaks into the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyframeDecisionInput in = ready();
    c.change(in);
    bool pending = c.pending_before;
    const KeyframeDecision d = decide_keyframe(in, pending);
    EXPECT_EQ(d.reason, c.reason);
    EXPECT_EQ(d.add, c.add);
    EXPECT_EQ(pending, c.pending_after);
  }
  // Far beyond the still-camera distance an empty queue takes code 8, a busy one code 10.
  KeyframeDecisionInput in = ready();
  // Just past the bound of about 3.3, with the queue still empty.
  in.distance_squared = far * 1.01;
  bool pending = false;
  EXPECT_EQ(decide_keyframe(in, pending).reason, 8);
  // A busy queue bypasses both the still-camera and planar-baseline tests, so the same distance is
  // caught by the distance test and sets pending.
  in.queue_size = 1;
  in.queue_empty = false;
  EXPECT_EQ(decide_keyframe(in, pending).reason, 10);
  // The largest double, which stands for "no known view", exceeds both distance bounds without
  // special handling.
  in.distance_squared = std::numeric_limits<double>::max();
  EXPECT_EQ(decide_keyframe(in, pending).reason, 10);
}

}  // namespace
}  // namespace slam
