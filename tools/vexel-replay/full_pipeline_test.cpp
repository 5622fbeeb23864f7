// test-labels: threads
// The whole SDK on a short sequence, as the app drives it: 90 frames of the demo's sideways
// path from the start request through initialisation to a tracked map, with the mapper's
// thread running beside the frames (the sanitizer builds run this).
#include <gtest/gtest.h>

#include <sstream>

#include "platform/sequence_reader.h"
#include "platform/synthetic_sequence.h"
#include "sdk/core/testing/temp_directory.h"
#include "tools/vexel-replay/replay.h"
#include "tools/vexel-replay/vexel_sdk.h"

namespace replay {
namespace {

TEST(FullPipeline, NinetyFramesGoFromTheStartRequestToATrackedMap) {
  util::testing::TempDirectory dir;
  platform::SyntheticSequenceOptions options;
  options.frame_count = 90;
  options.noise_sigma = 1;
  options.video_format = platform::kVideoGray;
  platform::SyntheticSequence(options).write(dir.path());
  const platform::SequenceReader sequence(dir.path());

  ReplayOptions replay_options;
  replay_options.start_mapping_frame = 10;
  std::ostringstream frames, trajectory, progress;
  const auto sdk = make_vexel_sdk();
  const ReplaySummary summary =
      run_replay(*sdk, sequence, replay_options, frames, trajectory, progress);

  EXPECT_EQ(summary.frames, 90u);
  ASSERT_TRUE(summary.seconds_to_first_tracked_map.has_value()) << frames.str();
  EXPECT_LE(*summary.seconds_to_first_tracked_map, 2.8);
  // Once tracked, the map stays tracked, and its key frames reach the app through the public
  // functions (points are drawn only once three key frames see them: later than 90 frames).
  EXPECT_EQ(summary.tracked_map_frames_from_first, summary.frames_from_first_tracked_map);
  EXPECT_GE(summary.final_keyframes, 2);
  ASSERT_TRUE(summary.rms_position_error.has_value());
  EXPECT_LT(*summary.rms_position_error, 0.01);  // metres, over a 0.3 m path
}

}  // namespace
}  // namespace replay
