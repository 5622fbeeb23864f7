#include "tools/vexel-replay/suite.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace replay {
namespace {

SuiteRun run_of(const ReplaySummary& summary) {
  SuiteRun run;
  run.summary = summary;
  return run;
}

// One table line per case with the median and range over its runs: a run that never reached
// a map says so instead of showing figures, a loss never regained shows as "never", a failed
// replay gives its reason.
TEST(Suite, TheTableGivesMediansAndRangesAndSaysWhenNoMapWasMadeOrTrackingNeverCameBack) {
  SuiteRow no_map;
  no_map.name = "rotation";
  ReplaySummary nothing;
  nothing.frames = 600;
  no_map.runs = {run_of(nothing), run_of(nothing)};

  SuiteRow lost;
  lost.name = "jump";
  lost.path_length = 2.0;
  ReplaySummary s;
  s.frames = 600;
  s.seconds_to_first_tracked_map = 1.5;
  s.frames_from_first_tracked_map = 400;
  s.tracked_map_frames_from_first = 380;
  s.rms_position_error = 0.002;
  s.tracking_gaps = {{5.0, 5.5}};
  s.final_keyframes = 12;
  s.final_points = 900;
  ReplaySummary faster = s, never = s;
  faster.seconds_to_first_tracked_map = 1.1;
  faster.tracked_map_frames_from_first = 400;
  never.seconds_to_first_tracked_map = 2.0;
  never.tracking_gaps = {{9.0, std::nullopt}};
  lost.runs = {run_of(s), run_of(faster), run_of(never)};
  lost.runs[1].anchor_offset = 0.004;

  SuiteRow failed;
  failed.name = "orbit";
  SuiteRun killed;
  killed.failure = "replay killed by signal 11";
  failed.runs = {killed};

  std::ostringstream out;
  print_suite_table({no_map, lost, failed}, out);
  std::istringstream lines(out.str());
  std::string header, rotation, jump, orbit;
  std::getline(lines, header);
  std::getline(lines, rotation);
  std::getline(lines, jump);
  std::getline(lines, orbit);
  EXPECT_NE(rotation.find("no map"), std::string::npos) << rotation;
  EXPECT_EQ(rotation.find("%"), std::string::npos) << rotation;
  for (const char* figure : {"1.50 1.10-2.00", "95.0 95.0-100.0", "0.10 0.10-0.10", "0.50 never x1",
                             " 4.0 ", " 12 ", " 900 "}) {
    EXPECT_NE(jump.find(figure), std::string::npos) << figure << " in " << jump;
  }
  EXPECT_EQ(orbit, "orbit: replay killed by signal 11");
}

TEST(Suite, EveryPathAndVariantIsInTheSuite) {
  const std::vector<SuiteCase> cases = default_suite_cases(300);
  std::string names;
  for (const SuiteCase& c : cases) {
    names += c.name + " ";
    EXPECT_EQ(c.sequence.frame_count, 300);
    EXPECT_GT(c.sequence.noise_sigma, 0);
  }
  EXPECT_EQ(names,
            "sideways orbit shake rotation jump sideways-noise sideways-blur sideways-blank "
            "sideways-fov pan orbit-15 slider-small sideways-in-map ");
  // The saved-map case replays the sideways sequence in the orbit's maps.
  EXPECT_TRUE(cases[1].save_map);
  EXPECT_EQ(cases.back().sequence_name, "sideways");
  EXPECT_EQ(cases.back().load_map_of, "orbit");
  // Blank frames and the jump come after the first map, inside the sequence.
  EXPECT_GT(cases[4].sequence.path.jump_time_s, 3);
  EXPECT_LT(cases[4].sequence.path.jump_time_s, 10);
  EXPECT_GT(cases[7].sequence.blank_frames.at(0).first, 90);
  EXPECT_LT(cases[7].sequence.blank_frames.at(0).second, 300);
}

}  // namespace
}  // namespace replay
