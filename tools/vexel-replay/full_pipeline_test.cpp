// test-labels: threads
// The whole SDK on a short sequence, as the app drives it: the demo's sideways path from the
// start request through initialisation to a tracked map, with the mapper's thread running
// beside the frames (the sanitizer builds run this). Frames go in as fast as the machine takes
// them, so how many pass while the mapper builds depends on the machine: the run ends a fixed
// stretch after the map is tracked, and the time to the first map is measured at the camera's
// pace by the tracking suite, not here.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/sequence_reader.h"
#include "platform/synthetic_sequence.h"
#include "sdk/core/testing/temp_directory.h"
#include "tools/vexel-replay/replay.h"
#include "tools/vexel-replay/vexel_sdk.h"

namespace replay {
namespace {

TEST(FullPipeline, TheStartRequestLeadsToAMapThatStaysTracked) {
  util::testing::TempDirectory dir;
  platform::SyntheticSequenceOptions options;
  options.frame_count = 240;
  options.noise_sigma = 1;
  options.video_format = platform::kVideoGray;
  platform::SyntheticSequence(options).write(dir.path());
  const platform::SequenceReader sequence(dir.path());

  ReplayOptions replay_options;
  replay_options.start_mapping_frame = 10;
  replay_options.stop_after_tracked_map_frames = 30;
  std::ostringstream frames, trajectory, progress;
  const auto sdk = make_vexel_sdk();
  const ReplaySummary summary =
      run_replay(*sdk, sequence, replay_options, frames, trajectory, progress);

  ASSERT_TRUE(summary.seconds_to_first_tracked_map.has_value()) << frames.str();
  EXPECT_EQ(summary.frames_from_first_tracked_map, 30u);
  // Once tracked, the map stays tracked, and its key frames reach the app through the public
  // functions.
  EXPECT_EQ(summary.tracked_map_frames_from_first, summary.frames_from_first_tracked_map);
  EXPECT_GE(summary.final_keyframes, 2);
  // Metres, over a 0.3 m path. Which frames become the early key frames depends on how fast
  // the mapper runs beside the frames; when bundle adjustment refines a three-key-frame map,
  // the camera's pose in the plane frame can shift by up to 4 cm, which puts the RMS error
  // between 0.1 and 13 mm. A map of the wrong scale or a mirrored one is off by decimetres.
  ASSERT_TRUE(summary.rms_position_error.has_value());
  EXPECT_LT(*summary.rms_position_error, 0.025);
}

}  // namespace
}  // namespace replay
