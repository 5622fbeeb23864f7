#include "tools/vexel-replay/suite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sequence_reader.h"
#include "sdk/core/testing/temp_directory.h"

namespace replay {
namespace {

SuiteRun run_of(const ReplaySummary& summary, std::uint32_t seed) {
  SuiteRun run;
  run.seed = seed;
  run.path_length = 2.0;
  run.summary = summary;
  return run;
}

ReplaySummary mapped_after(double first_s) {
  ReplaySummary s;
  s.frames = 600;
  s.seconds_to_first_tracked_map = first_s;
  s.frames_from_first_tracked_map = 400;
  s.tracked_map_frames_from_first = 400;
  return s;
}

// The table's lines of one case: its median line and its worst line.
std::vector<std::string> lines_of(const std::string& table, const std::string& name) {
  std::istringstream in(table);
  std::vector<std::string> found;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + " ", 0) == 0 || line.rfind(name + ":", 0) == 0) {
      found.push_back(line);
      if (std::getline(in, line)) found.push_back(line);
    }
  }
  return found;
}

void expect_figures(const std::string& line, const std::vector<std::string>& figures) {
  for (const std::string& figure : figures) {
    EXPECT_NE(line.find(figure), std::string::npos) << "'" << figure << "' in " << line;
  }
}

// Each case gives the median over all its runs and the worst run's figure with the seed that
// gave it, in the direction that matters for each column: a run that never reached a map is
// the latest, a loss never regained the slowest return, a failed replay gives its reason.
TEST(Suite, TheTableGivesEachCasesMedianAndItsWorstSeed) {
  SuiteRow no_map;
  no_map.name = "rotation";
  no_map.start_call_s = 0.33;
  ReplaySummary nothing;
  nothing.frames = 600;
  no_map.runs = {run_of(nothing, 1), run_of(nothing, 2)};

  SuiteRow lost;
  lost.name = "jump";
  lost.start_call_s = 0.33;
  ReplaySummary s = mapped_after(1.5);
  s.tracked_map_frames_from_first = 380;
  s.rms_position_error = 0.002;
  s.tracking_gaps = {{5.0, 5.5}};
  s.final_keyframes = 12;
  s.final_points = 900;
  s.median_ms = 1.5;
  s.p95_ms = 2.0;
  s.max_ms = 9.0;
  ReplaySummary faster = s, never = s;
  faster.seconds_to_first_tracked_map = 1.1;
  faster.tracked_map_frames_from_first = 400;
  faster.rms_position_error = 0.001;
  faster.final_keyframes = 14;
  faster.max_ms = 30.0;
  never.seconds_to_first_tracked_map = 2.0;
  never.tracking_gaps = {{9.0, std::nullopt}};
  never.rms_position_error = 0.006;
  never.final_points = 1000;
  lost.runs = {run_of(s, 1), run_of(faster, 2), run_of(never, 3)};
  lost.runs[1].anchor_offset = 0.004;
  lost.runs[1].peak_memory_mb = 60;

  SuiteRow failed;
  failed.name = "orbit";
  SuiteRun killed;
  killed.seed = 4;
  killed.failure = "replay killed by signal 11";
  failed.runs = {killed};

  std::ostringstream out;
  print_suite_table({no_map, lost, failed}, out);
  const std::vector<std::string> rotation = lines_of(out.str(), "rotation");
  ASSERT_EQ(rotation.size(), 2u) << out.str();
  expect_figures(rotation[0], {" 2x1 ", " 0/2 ", " median ", " no map "});
  expect_figures(rotation[1], {" worst ", " no map s1 "});
  EXPECT_EQ(rotation[0].find('%'), std::string::npos) << rotation[0];

  const std::vector<std::string> jump = lines_of(out.str(), "jump");
  ASSERT_EQ(jump.size(), 2u) << out.str();
  // Medians: first4 1.50, in 4 95.0 %, RMS 0.2 mm of 2 m, recover of the runs with a loss
  // (0.50, 0.50 and never), the one anchor, KFs, points, ms.
  expect_figures(jump[0], {" 3x1 ", " 3/3 ", " 1.50 ", " 95.0 ", " 0.10 ", " 0.50 ", " 4.0 ",
                           " 12 ", " 900 ", " 1.5/2.0/9.0 "});
  // Worst: the latest map (seed 3), the lowest share (seed 1 first), the highest RMS (seed
  // 3), the loss never regained (seed 3), the anchor, the ranges, the highest times and
  // memory.
  expect_figures(jump[1], {" 2.00 s3 ", " 95.0 s1 ", " 0.30 s3 ", " never s3 ", " 4.0 s2 ",
                           " 12-14 ", " 900-1000 ", " 1.5/2.0/30.0 ", " 60 s2"});
  EXPECT_EQ(lines_of(out.str(), "orbit").at(0), "orbit: seed 4: replay killed by signal 11");
}

// "4 s" counts the seeds on which every run reached state 4 within 4 s of the start call, not
// of the first frame; a replay in a loaded map makes no start call and counts nothing.
TEST(Suite, TheStartGoalCountsSeedsWhoseEveryRunMappedWithinFourSecondsOfTheStartCall) {
  SuiteRow orbit;
  orbit.name = "orbit-15";
  orbit.start_call_s = 0.67;
  // Seed 1: 4.6 s is 3.93 s after the call. Seed 2: 4.8 s is 4.13 s after it. Seed 3: one
  // run never mapped. Seed 4: mapped quickly.
  orbit.runs = {run_of(mapped_after(3.0), 1), run_of(mapped_after(4.6), 1),
                run_of(mapped_after(3.0), 2), run_of(mapped_after(4.8), 2),
                run_of(mapped_after(2.0), 3), run_of(ReplaySummary{}, 3),
                run_of(mapped_after(2.5), 4), run_of(mapped_after(2.5), 4)};
  SuiteRow in_map;
  in_map.name = "sideways-in-map";
  in_map.runs = {run_of(mapped_after(0.4), 1)};

  std::ostringstream out;
  print_suite_table({orbit, in_map}, out);
  const std::vector<std::string> lines = lines_of(out.str(), "orbit-15");
  ASSERT_EQ(lines.size(), 2u) << out.str();
  expect_figures(lines[0], {" 4x2 ", " 2/4 ", " 3.00 "});
  expect_figures(lines[1], {" no map s3 "});
  expect_figures(lines_of(out.str(), "sideways-in-map").at(0), {" 1x1   -  "});
}

TEST(Suite, SeedsAreACountOrARange) {
  const struct {
    const char* text;
    std::vector<std::uint32_t> seeds;  // empty: refused
  } cases[] = {
      {"3", {1, 2, 3}},
      {"1", {1}},
      {"4-6", {4, 5, 6}},
      {"0-0", {0}},
      {"0", {}},
      {"101", {}},
      {"6-4", {}},
      {"1-200", {}},
      {"x", {}},
      {"3-", {}},
      {"-3", {}},
      {"", {}},
      {"4294967295-4294967295", {4294967295u}},
  };
  for (const auto& c : cases) {
    if (c.seeds.empty()) {
      EXPECT_THROW(parse_suite_seeds(c.text), std::invalid_argument) << c.text;
    } else {
      EXPECT_EQ(parse_suite_seeds(c.text), c.seeds) << c.text;
    }
  }
}

TEST(Suite, EveryPathAndVariantIsInTheSuite) {
  const std::vector<SuiteCase> cases = default_suite_cases(300);
  std::string names;
  const auto named = [&](const std::string& name) -> const SuiteCase& {
    for (const SuiteCase& c : cases) {
      if (c.name == name) return c;
    }
    throw std::runtime_error("no case " + name);
  };
  for (const SuiteCase& c : cases) {
    names += c.name + " ";
    EXPECT_EQ(c.sequence.frame_count, 300);
  }
  EXPECT_EQ(names,
            "sideways orbit shake rotation static jump sideways-noise sideways-blur "
            "sideways-blank sideways-fov pan orbit-15 orbit-15-n0 orbit-15-portrait "
            "orbit-15-n0-portrait slider-small sideways-in-map ");
  // The saved-map case replays the sideways sequence in the orbit's maps, after them.
  EXPECT_TRUE(named("orbit").save_map);
  EXPECT_EQ(cases.back().sequence_name, "sideways");
  EXPECT_EQ(cases.back().load_map_of, "orbit");
  // Blank frames and the jump come after the first map, inside the sequence.
  EXPECT_GT(named("jump").sequence.path.jump_time_s, 3);
  EXPECT_LT(named("jump").sequence.path.jump_time_s, 10);
  EXPECT_GT(named("sideways-blank").sequence.blank_frames.at(0).first, 90);
  EXPECT_LT(named("sideways-blank").sequence.blank_frames.at(0).second, 300);
  EXPECT_EQ(named("static").sequence.path.amplitude_m, 0);
  // The 15 Hz orbits: noise 1 and 0, held sideways and upright.
  const struct {
    const char* name;
    double noise;
    platform::PhoneHold hold;
  } orbits[] = {{"orbit-15", 1, platform::PhoneHold::left},
                {"orbit-15-n0", 0, platform::PhoneHold::left},
                {"orbit-15-portrait", 1, platform::PhoneHold::upright},
                {"orbit-15-n0-portrait", 0, platform::PhoneHold::upright}};
  for (const auto& o : orbits) {
    const SuiteCase& c = named(o.name);
    EXPECT_EQ(c.sequence.path.kind, platform::PathKind::orbit) << o.name;
    EXPECT_EQ(c.sequence.frames_per_second, 15) << o.name;
    EXPECT_EQ(c.sequence.noise_sigma, o.noise) << o.name;
    EXPECT_EQ(c.sequence.path.hold, o.hold) << o.name;
  }
}

// Each seed gets a sequence of its own (scene and path), and a folder made with other options
// is made again rather than replayed as if it were the one asked for.
TEST(Suite, EachSeedRendersItsOwnSequenceAndChangedOptionsRenderAgain) {
  util::testing::TempDirectory directory;
  SuiteCase shake = default_suite_cases(3).at(2);
  ASSERT_EQ(shake.name, "shake");
  shake.sequence.width = 64;
  shake.sequence.height = 48;
  const auto folder = [&](std::uint32_t seed) {
    return directory.file(suite_sequence_folder(shake, seed));
  };
  render_suite_sequence(shake, 3, 1, directory.path());
  render_suite_sequence(shake, 3, 2, directory.path());
  EXPECT_EQ(platform::SequenceReader(folder(1)).frame_count(), 3u);
  EXPECT_NE(util::testing::read_text_file(folder(1) + "/groundtruth.txt"),
            util::testing::read_text_file(folder(2) + "/groundtruth.txt"));
  EXPECT_NE(util::testing::read_text_file(folder(1) + "/rgb/000000.png"),
            util::testing::read_text_file(folder(2) + "/rgb/000000.png"));

  const std::string first_render = util::testing::read_text_file(folder(1) + "/rgb/000000.png");
  render_suite_sequence(shake, 5, 1, directory.path());
  EXPECT_EQ(platform::SequenceReader(folder(1)).frame_count(), 5u);
  shake.sequence.noise_sigma = 0;
  render_suite_sequence(shake, 5, 1, directory.path());
  EXPECT_NE(util::testing::read_text_file(folder(1) + "/rgb/000000.png"), first_render);
}

}  // namespace
}  // namespace replay
