// test-labels: threads
#include "tools/vexel-replay/vexel_sdk.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/sequence_reader.h"
#include "platform/synthetic_sequence.h"
#include "sdk/core/testing/temp_directory.h"
#include "tools/vexel-replay/replay.h"

namespace replay {
namespace {

// A short synthetic run through the real SDK: before mapping starts the SDK idles, the
// frame that starts it is initialising, and every frame reports a state code of a frame.
TEST(VexelSdkReplay, ShortSyntheticRunReportsStateCodes) {
  util::testing::TempDirectory dir;
  platform::SyntheticSequenceOptions options;
  options.width = 160;
  options.height = 120;
  options.frame_count = 12;
  platform::SyntheticSequence(options).write(dir.path());
  const platform::SequenceReader sequence(dir.path());

  ReplayOptions replay_options;
  replay_options.start_mapping_frame = 5;
  std::ostringstream frames, trajectory, progress;
  const auto sdk = make_vexel_sdk();
  const ReplaySummary summary =
      run_replay(*sdk, sequence, replay_options, frames, trajectory, progress);

  EXPECT_EQ(summary.frames, 12u);
  EXPECT_EQ(summary.frames_per_state[0] + summary.frames_per_state[1], 0u);
  std::istringstream lines(frames.str());
  std::string line;
  std::getline(lines, line);  // the header
  for (int i = 0; i < 12 && std::getline(lines, line); ++i) {
    std::istringstream fields(line);
    double time = 0;
    int state = 0, revision = 0;
    fields >> time >> state >> revision;
    EXPECT_DOUBLE_EQ(time, sequence.frames()[i].time_seconds);
    if (i < 5) {
      EXPECT_EQ(state, 2) << "frame " << i;
    } else if (i == 5) {
      EXPECT_EQ(state, 3) << "frame " << i;
    }
    EXPECT_GE(state, 2);
    EXPECT_LE(state, 7);
  }
  EXPECT_GE(summary.max_ms, summary.median_ms);
}

}  // namespace
}  // namespace replay
