/*
 * Tests one culling pass of the mapper on maps built for it: how many key frames a pass may remove
 * under the minimum count, the per-pass limit, the culling threshold and the memory budget; which
 * key frames are candidates and in what order they go; tracker-mode culling by position; and the
 * budget's room for the incoming key frame and for past overrun. cull_once checks the map's
 * invariants after each pass.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "sdk/core/config_store.h"
#include "sdk/core/media_time.h"
#include "sdk/mapping/mapper.h"
#include "sdk/mapping/mapper_impl.h"
#include "sdk/mapping/testing/map_builder.h"
#include "sdk/mapping/testing/map_invariants.h"
#include "sdk/mapping/testing/mapper_fixtures.h"

namespace slam {
namespace {

using testing::check_invariants;

// Key frames that share no points: every removal is allowed and every score is 0, so the
// ranking alone decides.
std::shared_ptr<Map> bare_map(int keyframes) {
  auto map = std::make_shared<Map>();
  for (int i = 0; i < keyframes; ++i) {
    const TooN::Vector<3> centre = TooN::makeVector(0.1 * i, 0.0, -3.0);
    map->add_keyframe(testing::make_keyframe(testing::look_at(centre, TooN::Zeros)));
  }
  return map;
}

std::set<int> ids_of(const Map& map) {
  std::set<int> ids;
  for (const KeyFrame& k : map.keyframes) ids.insert(k.id);
  return ids;
}

struct CullingTest : ::testing::Test {
  testing::ScopedGlobalConfig config_scope;
  void SetUp() override {
    // A threshold of 0 means any map above the minimum count is culled even within budget.
    vision::global_config.set_string("slam.mapper.keyframe_culling_threshold", "0");
  }
  // One pass of a mapper without threads, as map-file reading runs it.
  std::size_t cull_once(const std::shared_ptr<Map>& map, int mode = 0) {
    Mapper mapper;
    mapper.set_map(map, false, false);
    mapper.impl().applied_mode = mode;
    mapper.cull_keyframes(false);
    EXPECT_TRUE(check_invariants(*map));
    return map->keyframes.size();
  }
};

TEST_F(CullingTest, CountsLimitEachPassAndTheMinimumHolds) {
  struct Case {
    int keyframes;
    const char* max_size_kb;
    std::size_t after_one_pass;
  };
  // With defaults of 12 for the minimum and 5 per pass, 13 stops at 12, 20 at 15, and 30 at 25
  // even with a zero budget.
  const Case cases[] = {
      {12, "0", 12},   // at the minimum: never, whatever the memory
      {13, "-1", 12},  // one above: at most one goes
      {20, "-1", 15},  // at most 5 a pass
      {30, "0", 25},   // over budget: still at most 5
  };
  for (const Case& c : cases) {
    vision::global_config.set_string("slam.mapper.max_size", c.max_size_kb);
    EXPECT_EQ(cull_once(bare_map(c.keyframes)), c.after_one_pass) << c.keyframes;
  }
}

TEST_F(CullingTest, NothingHappensBelowTheThresholdUnlessOverBudget) {
  vision::global_config.set_string("slam.mapper.keyframe_culling_threshold", "40");
  EXPECT_EQ(cull_once(bare_map(20)), 20u);
  vision::global_config.set_string("slam.mapper.max_size", "0");
  EXPECT_EQ(cull_once(bare_map(20)), 15u);
  vision::global_config.set_string("slam.mapper.max_size", "100000");
  EXPECT_EQ(cull_once(bare_map(20)), 20u);
}

TEST_F(CullingTest, TheKeyFrameAboutToBeAddedCountsAgainstTheBudget) {
  vision::global_config.set_string("slam.mapper.keyframe_culling_threshold", "40");
  auto map = bare_map(20);
  Mapper mapper;
  mapper.set_map(map, false, false);
  Mapper::Impl& m = mapper.impl();
  // The budget sits 1000 bytes above the estimate and nothing changes between passes, so no
  // overrun allowance builds up: incoming 0 keeps the need below it, incoming 1000 reaches it and
  // the pass removes its 5.
  m.parameters.max_size_bytes = mapper.memory_usage() + 1000;
  m.cull_keyframes(0);
  EXPECT_EQ(map->keyframes.size(), 20u);
  m.cull_keyframes(1000);
  EXPECT_EQ(map->keyframes.size(), 15u);
}

TEST_F(CullingTest, KeepsRoomForWhatTheLastKeyFrameBroughtBeyondItsImages) {
  vision::global_config.set_string("slam.mapper.keyframe_culling_threshold", "40");
  auto map = bare_map(20);
  Mapper mapper;
  mapper.set_map(map, false, false);
  Mapper::Impl& m = mapper.impl();
  // Culls nothing here; it only records the estimate the next pass compares against.
  m.cull_keyframes(0);
  // Points the last key frame made, which no pass was told of: all they add is overrun.
  for (int i = 0; i < 100; ++i) map->add_point(MapPoint(TooN::makeVector(0.01 * i, 0.0, 0.0)));
  // The budget is one byte above the new estimate, but the estimate's rise since the last pass
  // returns as overrun allowance and pushes the need past it.
  m.parameters.max_size_bytes = mapper.memory_usage() + 1;
  m.cull_keyframes(0);
  EXPECT_EQ(map->keyframes.size(), 15u);
  EXPECT_TRUE(check_invariants(*map));
}

TEST_F(CullingTest, TheLastAndFixedKeyFramesAreNeverCandidates) {
  auto map = bare_map(16);
  for (int i = 0; i < 13; ++i) map->keyframes[i].fixed = true;
  // Candidates: positions 13 and 14; 15 is last.
  EXPECT_EQ(cull_once(map), 14u);
  const std::set<int> ids = ids_of(*map);
  EXPECT_EQ(ids.count(13), 0u);
  EXPECT_EQ(ids.count(14), 0u);
  EXPECT_EQ(ids.count(15), 1u);
}

TEST_F(CullingTest, WithoutAHalfLifeEqualScoresGoInVectorOrder) {
  auto map = bare_map(14);
  // Every score is 0, and both the stable sort and the strict comparison in victim selection keep
  // vector order, so ids 0 and 1 go first.
  EXPECT_EQ(cull_once(map), 12u);
  EXPECT_EQ(ids_of(*map).count(0), 0u);
  EXPECT_EQ(ids_of(*map).count(1), 0u);
}

TEST_F(CullingTest, WithAHalfLifeTheOlderOfEqualScoresGoesFirst) {
  vision::ScopedMediaClock clock([] { return 1000.0; });
  vision::global_config.set_string("slam.keyframe_half_life", "10");
  vision::global_config.set_string("slam.mapper.min_num_keyframes", "3");
  vision::global_config.set_string("slam.mapper.min_num_keyframes_to_cull_on_excess", "1");
  // A ring where every key frame sees the same points the same way scores alike.
  auto map = std::make_shared<Map>();
  testing::build_ring_map(*map, 8, 0, 0, 1);
  for (int i = 0; i < 40; ++i) {
    const int p = map->add_point(MapPoint(TooN::makeVector(0.01 * i, 0.0, 0.0)));
    // Walks a copy of the key-frame vector, reading only ids, while measure writes into the map's
    // own.
    for (const KeyFrame& k : std::vector<KeyFrame>(map->keyframes)) testing::measure(*map, k.id, p);
  }
  // With a 10 s half-life at time 1000, key frame 6 is 40 s old and weighted 2^-4, key frame 2
  // 2^-2, the rest 2^-0.5; the single removal allowed (floor 8 - 1) takes 6.
  for (KeyFrame& k : map->keyframes) k.time = 995;
  map->keyframe_by_id(6).time = 960;
  map->keyframe_by_id(2).time = 980;
  EXPECT_EQ(cull_once(map), 7u);
  EXPECT_EQ(ids_of(*map).count(6), 0u);
}

TEST_F(CullingTest, TrackerModeRemovesOnlyKeyFramesMadeInIt) {
  vision::global_config.set_string("slam.mapper.max_size", "0");
  auto map = bare_map(14);
  Mapper mapper;
  mapper.set_map(map, false, false);
  Mapper::Impl& m = mapper.impl();
  m.applied_mode = 1;
  // A zero budget forces the pass; culling starts at position 10.
  m.parameters.max_size_bytes = 0;
  m.tracker_mode_first_keyframe = 10;
  m.tracker_mode_cull_index = 10;
  mapper.cull_keyframes(false);
  // Positions 10, 11 and 10 again, each refilled by the last key frame.
  EXPECT_EQ(ids_of(*map), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12}));
  // d is 4, so three attempts: position 10, then 11, then 10 again since 11 was then the last
  // position; after the third the index wraps back to 10.
  EXPECT_EQ(m.tracker_mode_cull_index, 10);

  // Nothing added in tracker mode: nothing removed.
  auto untouched = bare_map(14);
  mapper.set_map(untouched, false, false);
  // Set after set_map and equal to the count, so d is 0 and the pass returns at once.
  m.tracker_mode_first_keyframe = 14;
  mapper.cull_keyframes(false);
  EXPECT_EQ(untouched->keyframes.size(), 14u);
}

TEST_F(CullingTest, RepeatedPassesOnAReadMapStopWhenAPassRemovesNothing) {
  auto map = std::make_shared<Map>();
  testing::build_ring_map(*map, 40, 600, 4, 7);
  Mapper mapper;
  mapper.set_map(map, false, false);
  std::size_t before = 0;
  int passes = 0;
  do {
    before = map->keyframes.size();
    mapper.cull_keyframes(false);
    ++passes;
  } while (map->keyframes.size() != before && passes < 100);
  EXPECT_LT(passes, 100);
  EXPECT_GE(map->keyframes.size(), 12u);
  EXPECT_LT(map->keyframes.size(), 40u);
  EXPECT_TRUE(check_invariants(*map));
  // The estimate always adds a fixed 2900, so exceeding it shows something was counted.
  EXPECT_GT(mapper.memory_estimate(), 2900);
}

}  // namespace
}  // namespace slam
