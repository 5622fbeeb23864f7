/*
 * Tests the mapper's decisions and data handling one step at a time. A mapper is built with
 * set_map or install_map, and the test then calls single steps on Mapper::Impl by hand, such as
 * process_keyframe, publish_map, the request appliers and select_ba_window. The steps run on the
 * test thread, and the worker is either never started or stopped and joined first. Expected values
 * come from table rows or from small maps whose counts make them easy to check. The order of steps
 * within a test is the order the mapper is expected to follow: requests are applied, ids recycled,
 * and then the map published.
 */
#include "sdk/mapping/mapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "sdk/core/config_store.h"
#include "sdk/core/global_state.h"
#include "sdk/mapping/mapper_impl.h"
#include "sdk/mapping/snapshot_pool.h"
#include "sdk/mapping/testing/map_builder.h"
#include "sdk/mapping/testing/map_invariants.h"
#include "sdk/mapping/testing/mapper_fixtures.h"

namespace slam {
namespace {

using testing::check_invariants;
using testing::look_at;
using testing::make_keyframe;
using testing::measure;

// Builds a ring-shaped map with the given counts of key frames, points and views per point. The
// seed defaults to 3, so each call with the same arguments gives the same map. The map is returned
// as a shared_ptr so it can be handed straight to set_map.
std::shared_ptr<Map> ring_map(int keyframes, int points, int views, std::uint32_t seed = 3) {
  auto map = std::make_shared<Map>();
  testing::build_ring_map(*map, keyframes, points, views, seed);
  return map;
}

// Fixture for the tests that write vision::global_config. It holds a ScopedGlobalConfig for the
// whole test.
struct MapperTest : ::testing::Test {
  testing::ScopedGlobalConfig config_scope;
};

// Each row sets the pending flags, counts and thresholds and names the step choose_step must
// return. In the first pair, 41 key frames against a threshold of 40 gives kBigLocal, but exactly
// 40 falls back to the queued key frame. So a threshold only takes effect once the count is
// strictly past it.
TEST(MapperStepTest, ChoosesTheFirstRuleThatApplies) {
  struct Case {
    bool local, big, global;
    std::size_t keyframes, queued;
    bool backlog;
    int big_threshold, global_threshold;
    MapperStep expected;
  };
  // Fields in order: local, big, global, key-frame count, queued key frames, relocaliser backlog,
  // big-local threshold, global threshold, expected step.
  const Case cases[] = {
      // Large adjustments pre-empt queued key frames only once the map is past their threshold.
      {false, true, false, 41, 1, false, 40, 0, MapperStep::kBigLocal},
      {false, true, false, 40, 1, false, 40, 0, MapperStep::kKeyFrame},
      {false, false, true, 6, 1, false, 40, 5, MapperStep::kGlobal},
      {false, false, true, 5, 1, false, 40, 5, MapperStep::kKeyFrame},
      // Otherwise: key frames, local, big local, relocaliser indexing, global, wait.
      {true, true, true, 3, 1, true, 40, 40, MapperStep::kKeyFrame},
      {true, true, true, 3, 0, true, 40, 40, MapperStep::kLocal},
      {false, true, true, 3, 0, true, 40, 40, MapperStep::kBigLocal},
      {false, false, true, 3, 0, true, 40, 40, MapperStep::kRelocalizer},
      {false, false, true, 3, 0, false, 40, 40, MapperStep::kGlobal},
      {false, false, false, 3, 0, false, 40, 40, MapperStep::kWait},
      // Counts compare unsigned: a negative threshold is never exceeded.
      {false, true, false, 1000, 1, false, -1, 0, MapperStep::kKeyFrame},
  };
  for (const Case& c : cases) {
    StepInputs in;
    in.local_ba_pending = c.local;
    in.big_local_ba_pending = c.big;
    in.global_ba_pending = c.global;
    in.keyframe_count = c.keyframes;
    in.queued_keyframes = c.queued;
    in.relocalizer_backlog = c.backlog;
    in.force_big_local_bundleadjust_threshold = c.big_threshold;
    in.force_global_bundleadjust_threshold = c.global_threshold;
    // The key-frame count goes into the failure message, since several rows differ only in flags.
    EXPECT_EQ(choose_step(in), c.expected) << "case with " << c.keyframes << " key frames";
  }
}

// An empty store makes read_mapper_parameters fall back to its built-in defaults. The test then
// checks that it wrote every key it read back into the store.
TEST(MapperParametersTest, ReadsEveryKeyWithItsCodeDefaultAndStoresIt) {
  vision::ConfigStore store;
  const MapperParameters p = read_mapper_parameters(store);
  EXPECT_EQ(p.max_size_bytes, -1);
  EXPECT_EQ(p.stop_after_n_keyframes, -1);
  EXPECT_EQ(p.num_keyframes_big_local_bundleadjust, 20);
  EXPECT_EQ(p.force_big_local_bundleadjust_threshold, 40);
  EXPECT_TRUE(p.should_run_big_local_bundleadjustment);
  EXPECT_FALSE(p.force_local_ba_after_new_keyframe);
  EXPECT_EQ(p.max_inlier_variance_px, 2);
  // values() maps each key to a list of strings. Each listed key must appear exactly once, and
  // at(0) is the first stored string.
  const vision::ConfigStore::Values values = store.values();
  for (const char* key :
       {"slam.mapper.new_keyframe_overlap_threshold", "slam.mapper.reference_scale",
        "slam.mapper.max_unadjusted_keyframes", "slam.mapper.find_point_ssd_threshold",
        "slam.mapper.remove_protected_points_with_low_contrast",
        "slam.mapper.new_keyframe_potential_gain_threshold", "slam.max_inlier_variance_px",
        "slam.mapper.max_size", "slam.mapper.num_cached_corners_keyframes"}) {
    EXPECT_EQ(values.count(key), 1u) << key;
  }
  // The default is stored as text: 20 becomes "20".
  EXPECT_EQ(values.at("slam.mapper.num_keyframes_big_local_bundleadjust").at(0), "20");
}

// Loading a profile changes what read_mapper_parameters returns. max_size is read in units of 1024
// bytes: a profile value of 40000 becomes 40000 * 1024 bytes. Loading the second profile over the
// first changes only the values it sets, which is why the parameters are read again.
TEST(MapperParametersTest, TheBaseAndDeviceProfilesReachTheMapper) {
  vision::ConfigStore store;
  store.load_builtin_profile("Vexel");
  MapperParameters p = read_mapper_parameters(store);
  EXPECT_EQ(p.max_size_bytes, 40000 * 1024);
  EXPECT_EQ(p.local_bundleadjustment_threshold, 10);
  EXPECT_TRUE(p.force_local_ba_after_new_keyframe);
  EXPECT_FALSE(p.should_run_big_local_bundleadjustment);
  EXPECT_EQ(p.point_creation.epipolar_ssd_threshold, 30000);
  EXPECT_DOUBLE_EQ(p.point_creation.nearest_keyframe_min_overlap, 0.25);
  store.load_builtin_profile("Vexel_iPad3");
  p = read_mapper_parameters(store);
  EXPECT_EQ(p.num_keyframes_big_local_bundleadjust, 18);
  EXPECT_EQ(p.max_size_bytes, 140000 * 1024);
}

// Each row gives a mode and the two size settings, then the expected parameters after
// apply_mode_parameters. Sizes are in units of 1024 bytes, so "100" becomes 102400. Mode 1 takes
// the larger of the two sizes: 100 and 300 give 307200 in either order. Mode 1 also turns off
// big-local and global adjustment. Mode 2 forces local adjustment and lowers the culling and
// global thresholds to 5. Modes 0 and 3 keep what was read.
TEST(MapperModeTest, EachModeChangesItsRowOfParameters) {
  struct Case {
    int mode;
    const char* max_size;          // "slam.mapper.max_size", null: unset
    const char* tracker_max_size;  // "slam.mapper.tracker_mode.max_size", null: unset
    int expected_max_size_bytes;
    bool force_local, big_local, global;
    int culling_threshold, global_threshold;
  };
  const Case cases[] = {
      {0, "100", nullptr, 102400, false, true, true, 7, 9},
      {3, "100", nullptr, 102400, false, true, true, 7, 9},
      {2, "100", nullptr, 102400, true, true, true, 5, 5},
      {1, "100", "300", 307200, true, false, false, 7, 9},
      {1, "300", "100", 307200, true, false, false, 7, 9},
      // No limit and no tracker-mode size stays no limit (taken as 0 it is always exceeded).
      {1, "-1", nullptr, -1, true, false, false, 7, 9},
      {1, "-1", "50", 51200, true, false, false, 7, 9},
  };
  // A fresh store for each row, so one row's settings never reach the next.
  for (const Case& c : cases) {
    vision::ConfigStore store;
    store.set_string("slam.mapper.should_run_global_bundleadjustment", "1");
    store.set_string("slam.mapper.keyframe_culling_threshold", "7");
    store.set_string("slam.mapper.force_global_bundleadjust_threshold", "9");
    store.set_string("slam.mapper.num_keyframes_local_bundleadjust", "4");
    store.set_string("slam.mapper.tracker_mode.num_keyframes_local_bundleadjust", "2");
    if (c.max_size) store.set_string("slam.mapper.max_size", c.max_size);
    if (c.tracker_max_size)
      store.set_string("slam.mapper.tracker_mode.max_size", c.tracker_max_size);
    MapperParameters p = read_mapper_parameters(store);
    // 17 and 230 are handed in as the current first key frame and point id. Only mode 1 is
    // expected to copy them into the returned ModeChange.
    const ModeChange change = apply_mode_parameters(p, c.mode, store, 17, 230);
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(p.max_size_bytes, c.expected_max_size_bytes);
    EXPECT_EQ(p.force_local_ba_after_new_keyframe, c.force_local);
    EXPECT_EQ(p.should_run_big_local_bundleadjustment, c.big_local);
    EXPECT_EQ(p.should_run_global_bundleadjustment, c.global);
    EXPECT_EQ(p.keyframe_culling_threshold, c.culling_threshold);
    EXPECT_EQ(p.force_global_bundleadjust_threshold, c.global_threshold);
    EXPECT_EQ(change.sets_tracker_bookkeeping, c.mode == 1);
    if (c.mode == 1) {
      // In mode 1 the local window size comes from the tracker_mode key ("2") rather than the
      // plain key ("4").
      EXPECT_EQ(p.num_keyframes_local_bundleadjust, 2);
      EXPECT_EQ(change.tracker_mode_first_keyframe, 17);
      EXPECT_EQ(change.tracker_mode_first_point_id, 230);
    } else {
      EXPECT_EQ(p.num_keyframes_local_bundleadjust, 4);
    }
  }
}

// A map of 4 key frames and 20 points is installed. Entering mode 1 must record 4 as both the
// first key frame and the cull index, and 20 as the first point id. The mapper is stopped and
// joined first, so apply_mode runs on the test thread alone.
TEST_F(MapperTest, ApplyingAModeRereadsOnlyWhenItChanges) {
  vision::global_config.set_string("slam.mapper.keyframe_culling_threshold", "7");
  Mapper mapper;
  Mapper::Impl& m = mapper.impl();
  m.install_map(ring_map(4, 20, 2), false, true);
  mapper.stop();
  mapper.join();
  mapper.set_mode(1);
  m.apply_mode();
  EXPECT_EQ(mapper.applied_mode(), 1);
  EXPECT_EQ(m.tracker_mode_first_keyframe, 4);
  EXPECT_EQ(m.tracker_mode_cull_index, 4);
  EXPECT_EQ(mapper.tracker_mode_first_point_id(), 20);
  // The same mode again reads nothing: a changed setting stays unseen.
  vision::global_config.set_string("slam.mapper.keyframe_culling_threshold", "9");
  m.apply_mode();
  EXPECT_EQ(m.parameters.keyframe_culling_threshold, 7);
  // A different mode makes apply_mode read the settings again. It now sees the culling threshold
  // of 9 and mode 0's own force-local value.
  mapper.set_mode(0);
  m.apply_mode();
  EXPECT_EQ(m.parameters.keyframe_culling_threshold, 9);
  EXPECT_FALSE(m.parameters.force_local_ba_after_new_keyframe);
}

// pop on an empty queue throws std::out_of_range with a fixed message. After interrupt, wait must
// return within 5 seconds even though the queue is still empty.
TEST(KeyFrameQueueTest, PopOfAnEmptyQueueThrowsAndAnInterruptedQueueNeverBlocks) {
  KeyFrameQueue queue;
  try {
    queue.pop();
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Empty queue access exception");
  }
  queue.interrupt();
  EXPECT_TRUE(testing::finishes_within(
      std::chrono::seconds(5), [&] { queue.wait(); }, [] {}));
  EXPECT_TRUE(queue.interrupted());
}

// Three key frames are queued with x = 1, 2, 3, and only the third is prioritised. Popping must
// give 3 first, then 1 and 2 in arrival order. While kMappingDisabled is on, add_keyframe must
// refuse the frame and leave the queue at 3.
TEST_F(MapperTest, APrioritisedKeyFrameGoesBeforeEveryQueuedOne) {
  Mapper mapper;
  std::vector<Measurement> none;
  for (double x : {1.0, 2.0, 3.0}) {
    mapper.add_keyframe(make_keyframe(look_at(TooN::makeVector(x, 0.0, -3.0), TooN::Zeros)), none,
                        {}, x == 3.0);
  }
  EXPECT_TRUE(mapper.impl().keyframe_pending.load());
  EXPECT_EQ(mapper.keyframe_queue().size(), 3u);
  {
    ScopedSwitch off(GlobalState::kMappingDisabled, true);
    EXPECT_FALSE(mapper.add_keyframe(make_keyframe(TooN::SE3<double>()), none, {}, true));
  }
  EXPECT_EQ(mapper.keyframe_queue().size(), 3u);
  std::vector<double> order;
  while (!mapper.keyframe_queue().empty()) {
    // A key frame is identified by the x of its camera centre, which is the x it was built with.
    order.push_back(mapper.keyframe_queue().pop().keyframe.camera_centre()[0]);
  }
  EXPECT_NEAR(order.at(0), 3.0, 1e-9);
  EXPECT_NEAR(order.at(1), 1.0, 1e-9);
  EXPECT_NEAR(order.at(2), 2.0, 1e-9);
}

// set_map with null leaves the working map null. With a map and both flags false, the very same
// map becomes the working map, nothing is published, and the worker does not run.
TEST_F(MapperTest, InstallingNothingChangesNothingAndWithoutStartNothingIsPublished) {
  Mapper mapper;
  mapper.set_map(nullptr, true, true);
  EXPECT_EQ(mapper.working_map(), nullptr);
  auto map = ring_map(5, 30, 3);
  mapper.set_map(map, false, false);
  EXPECT_EQ(mapper.working_map(), map);
  EXPECT_EQ(mapper.published_map(), nullptr);
  EXPECT_FALSE(mapper.impl().running.load());
}

// The removal, normal and statistics requests queue up. They take effect only when the three
// apply_* steps run, in the same order the step lambda below uses. Requests naming ids with no
// live point are dropped. A removal of a protected point leaves the point in place.
TEST_F(MapperTest, RequestsForMissingPointsAreDroppedAndProtectedPointsStay) {
  Mapper mapper;
  Mapper::Impl& m = mapper.impl();
  auto map = ring_map(6, 10, 3);
  map->points[0].is_protected = true;
  map->points[1].force_delete();
  map->remove_deleted_points();
  mapper.set_map(map, false, false);
  const int protected_id = map->points[0].id;
  const int live_id = map->points[2].id;
  mapper.request_point_removal(protected_id);
  mapper.request_point_removal(1);      // removed already
  mapper.request_point_removal(40000);  // never existed
  mapper.request_point_removal(-3);
  mapper.request_point_normal(1, TooN::makeVector(0.0, 0.0, 1.0));
  mapper.request_point_normal(live_id, TooN::makeVector(0.0, 0.0, -1.0));
  // Statistics arguments are id, x, y, level and frame, matching the checks on last_x, last_y,
  // last_level and last_frame below. The frame also becomes last_tracker_frame.
  mapper.request_point_statistics(99999, 1, 2, 1, 5);
  mapper.request_point_statistics(live_id, 10.5f, 20.5f, 2, 77);
  m.apply_point_removal_requests();
  m.apply_point_normal_requests();
  m.apply_point_statistics_requests();
  EXPECT_FALSE(map->point_by_id(protected_id)->deleted);
  const MapPoint& p = *map->point_by_id(live_id);
  ASSERT_TRUE(p.normal.has_value());
  EXPECT_EQ((*p.normal)[2], -1.0);
  EXPECT_EQ(p.last_x, 10.5f);
  EXPECT_EQ(p.last_y, 20.5f);
  EXPECT_EQ(p.last_level, 2);
  EXPECT_EQ(p.last_frame, 77);
  EXPECT_EQ(m.last_tracker_frame.load(), 77);
  // The requests must leave the map consistent as a whole, not just change the fields checked
  // above.
  EXPECT_TRUE(check_invariants(*map));
}

// publish_map hands out a map other than the working one, and its neighbour caches are already
// filled. After a key-frame step and a second publish, the first snapshot must keep its revision,
// 8 key frames and point count. The second snapshot must show 9 key frames and a higher revision.
TEST_F(MapperTest, APublishedSnapshotNeverChangesAndCarriesFilledCaches) {
  Mapper mapper;
  Mapper::Impl& m = mapper.impl();
  mapper.set_map(ring_map(8, 200, 3), false, false);
  m.publish_map();
  const std::shared_ptr<Map> first = mapper.published_map();
  ASSERT_TRUE(first);
  EXPECT_NE(first, mapper.working_map());
  for (const KeyFrame& k : first->keyframes) EXPECT_TRUE(k.neighbours_valid());
  const int revision = first->revision;
  const std::size_t points = first->points.size();

  // A step on the working copy: a new key frame with measurements of old points.
  std::vector<Measurement> measurements;
  KeyFrame fresh = make_keyframe(look_at(TooN::makeVector(0.0, 0.5, -3.2), TooN::Zeros));
  for (int i = 0; i < 20; ++i) {
    const MapPoint& p = first->points[i];
    // Each of the first 20 points is projected into the new view, giving a measurement that names
    // that point.
    const TooN::Vector<2> pixel = fresh.camera.project(fresh.pose * p.position);
    SIFT::DetectedCorner corner;
    corner.x = static_cast<float>(pixel[0]);
    corner.y = static_cast<float>(pixel[1]);
    // Measurements hold point ids as 16-bit values, hence the cast.
    measurements.emplace_back(corner, static_cast<std::uint16_t>(p.id));
  }
  mapper.add_keyframe(fresh, measurements, {}, false);
  m.process_keyframe();
  m.publish_map();
  const std::shared_ptr<Map> second = mapper.published_map();
  EXPECT_NE(first, second);
  EXPECT_EQ(first->revision, revision);
  EXPECT_EQ(first->keyframes.size(), 8u);
  EXPECT_EQ(first->points.size(), points);
  EXPECT_EQ(second->keyframes.size(), 9u);
  EXPECT_GT(second->revision, revision);
  for (const KeyFrame& k : second->keyframes) EXPECT_TRUE(k.neighbours_valid());
  EXPECT_TRUE(check_invariants(*first));
  EXPECT_TRUE(check_invariants(*second));
  EXPECT_TRUE(check_invariants(*mapper.working_map()));
}

// Four publishes are traced in the comments below: a retired copy's memory is taken for the next
// working copy. Every point in the snapshot must point back to that snapshot, not to the map it
// was copied from.
TEST_F(MapperTest, SnapshotsReuseTheMemoryOfRetiredOnesAndStayComplete) {
  Mapper mapper;
  Mapper::Impl& m = mapper.impl();
  auto original = ring_map(10, 300, 3);
  mapper.set_map(original, false, false);
  m.publish_map();
  // After the first publish the working map is the first copy. Its address is kept to recognise
  // its memory later.
  const Map* first_copy = mapper.working_map().get();
  m.publish_map();  // the first copy is published, a second one made
  m.publish_map();  // the second is published, a third made, and the first retires
  m.publish_map();  // the first takes the next copy
  EXPECT_EQ(mapper.working_map().get(), first_copy);
  const std::shared_ptr<Map> snapshot = mapper.published_map();
  EXPECT_EQ(snapshot->points.size(), original->points.size());
  EXPECT_EQ(snapshot->keyframes.size(), original->keyframes.size());
  for (const MapPoint& p : snapshot->points) EXPECT_EQ(p.map, snapshot.get());
  EXPECT_TRUE(check_invariants(*snapshot));
}

// memory_usage must count every snapshot still held by a reader, not just the latest one. Once the
// reader lets go and one more publish runs, the count must fall again.
TEST_F(MapperTest, TheMemoryEstimateCountsSnapshotsReadersHoldUntilTheyLetGo) {
  Mapper mapper;
  Mapper::Impl& m = mapper.impl();
  mapper.set_map(ring_map(8, 400, 3), false, false);
  m.publish_map();
  const int alone = mapper.memory_usage();
  std::shared_ptr<Map> held = mapper.published_map();
  m.publish_map();
  m.publish_map();
  const int with_reader = mapper.memory_usage();
  // The estimate with a held reader is at least the sum of three maps: the held snapshot, the
  // latest one and the working copy.
  EXPECT_GE(with_reader, held->memory_size() + mapper.published_map()->memory_size() +
                             mapper.working_map()->memory_size());
  EXPECT_GT(with_reader, alone);
  held.reset();
  m.publish_map();
  EXPECT_LT(mapper.memory_usage(), with_reader);
}

// Key frames A - B - C in a chain: A shares points with B only, C with B only.
struct Chain : MapperTest {
  // Ids stay -1 until SetUp adds the key frames. Each loop pass adds one A-B point and one B-C
  // point, 8 points in all.
  std::shared_ptr<Map> map = std::make_shared<Map>();
  int a = -1, b = -1, c = -1;
  void SetUp() override {
    a = map->add_keyframe(make_keyframe(look_at(TooN::makeVector(-1.0, 0.0, -3.0), TooN::Zeros)));
    b = map->add_keyframe(make_keyframe(look_at(TooN::makeVector(0.0, 0.0, -3.0), TooN::Zeros)));
    c = map->add_keyframe(make_keyframe(look_at(TooN::makeVector(1.0, 0.0, -3.0), TooN::Zeros)));
    for (int i = 0; i < 4; ++i) {
      const int p = map->add_point(MapPoint(TooN::makeVector(0.1 * i, 0.0, 0.0)));
      measure(*map, a, p);
      measure(*map, b, p);
      const int q = map->add_point(MapPoint(TooN::makeVector(0.1 * i, 0.1, 0.0)));
      measure(*map, b, q);
      measure(*map, c, q);
    }
  }
};

// Starting from end A, counts 3, 4 and 10 must all end with exactly {A, B, C}. A count past the
// chain's length stops at the chain's end. The deadline stops the mapper if the search does not
// end on its own. A count of 1 from B gives just {B}.
TEST_F(Chain, AWindowAroundTheEndOfAChainEndsAndHoldsTheWholeChain) {
  Mapper mapper;
  Mapper::Impl& m = mapper.impl();
  mapper.set_map(map, false, false);
  for (unsigned count : {3u, 4u, 10u}) {
    std::set<int> window;
    const bool ended = testing::finishes_within(
        std::chrono::seconds(10),
        [&] { m.select_ba_window(map->keyframe_by_id(a), count, window); }, [&] { mapper.stop(); });
    ASSERT_TRUE(ended) << "count " << count;
    EXPECT_EQ(window, (std::set<int>{a, b, c})) << "count " << count;
  }
  std::set<int> window;
  m.select_ba_window(map->keyframe_by_id(b), 1, window);
  EXPECT_EQ(window, std::set<int>{b});
}

// With the mapper stopped before the search begins, select_ba_window must still return and leave
// something in the window.
TEST_F(Chain, AStopEndsTheWindowSearch) {
  Mapper mapper;
  mapper.set_map(map, false, false);
  mapper.stop();
  std::set<int> window;
  mapper.impl().select_ba_window(map->keyframe_by_id(a), 3, window);
  EXPECT_FALSE(window.empty());
}

// Key frame C is fixed, so the window around B cannot hold it. The lone key frame shares no points
// with any other. A search from it must leave the output set exactly as passed in: {42} stays
// {42}, so the set is not cleared first.
TEST_F(Chain, WindowsLeaveOutFixedKeyFramesAndACentreWithoutNeighboursChangesNothing) {
  Mapper mapper;
  Mapper::Impl& m = mapper.impl();
  map->keyframe_by_id(c).fixed = true;
  mapper.set_map(map, false, false);
  std::set<int> window;
  m.select_ba_window(map->keyframe_by_id(b), 2, window);
  // Two neighbours of B, one fixed: fewer than the count, so the window is what is left.
  EXPECT_EQ(window, std::set<int>{a});
  const int lone =
      map->add_keyframe(make_keyframe(look_at(TooN::makeVector(5.0, 0.0, -3.0), TooN::Zeros)));
  std::set<int> untouched{42};
  m.select_ba_window(map->keyframe_by_id(lone), 2, untouched);
  EXPECT_EQ(untouched, std::set<int>{42});
}

// Window {B} holds 9 points: 4 shared with A, 4 shared with C, and the extra one. A observes 5 of
// them and C observes 4, so a limit of 1 picks A. A limit of 5 picks both. A window holding every
// key frame leaves none to fix.
TEST_F(Chain, FixedKeyFramesAreTheOnesSharingMostPointsOutsideTheWindow) {
  Mapper mapper;
  Mapper::Impl& m = mapper.impl();
  // One more point seen by A and B only makes A the strongest observer outside {C}.
  const int extra = map->add_point(MapPoint(TooN::makeVector(0.0, -0.1, 0.0)));
  measure(*map, a, extra);
  measure(*map, b, extra);
  mapper.set_map(map, false, false);
  // window_point_ids gathers the ids of the points measured by the window's key frames.
  const std::set<int> points = m.window_point_ids({b});
  EXPECT_EQ(points.size(), 9u);
  EXPECT_EQ(m.select_fixed_keyframes(points, {b}, 1), std::set<int>{a});
  EXPECT_EQ(m.select_fixed_keyframes(points, {b}, 5), (std::set<int>{a, c}));
  EXPECT_EQ(m.select_fixed_keyframes(points, {a, b, c}, 5), std::set<int>{});
}

// Points s and q sit at the same position but are measured by different key frames. With
// "slam.merge_points" unset, merge_points returns 0 and the map keeps 3 points. Once it is set to
// "1", one merge happens and s survives. Its observations become the union of both points' key
// frames: A and B from s, B and C from q, 3 in total. The far point must be untouched.
TEST_F(MapperTest, MergingNeverMergesAPointIntoItselfAndIsOffByDefault) {
  auto map = std::make_shared<Map>();
  const int a =
      map->add_keyframe(make_keyframe(look_at(TooN::makeVector(-1.0, 0.0, -3.0), TooN::Zeros)));
  const int b =
      map->add_keyframe(make_keyframe(look_at(TooN::makeVector(1.0, 0.0, -3.0), TooN::Zeros)));
  const int c =
      map->add_keyframe(make_keyframe(look_at(TooN::makeVector(0.0, 1.0, -3.0), TooN::Zeros)));
  // Two points at exactly one position, measured in different key frames.
  const int s = map->add_point(MapPoint(TooN::makeVector(0.0, 0.0, 0.0)));
  const int q = map->add_point(MapPoint(TooN::makeVector(0.0, 0.0, 0.0)));
  measure(*map, a, s);
  measure(*map, b, s);
  measure(*map, b, q);
  measure(*map, c, q);
  // A far point keeps the tree from being trivial.
  const int far = map->add_point(MapPoint(TooN::makeVector(0.4, 0.4, 0.0)));
  measure(*map, a, far);
  measure(*map, c, far);
  Mapper mapper;
  mapper.set_map(map, false, false);

  EXPECT_EQ(mapper.impl().merge_points(), 0);  // "slam.merge_points" off
  EXPECT_EQ(map->points.size(), 3u);

  vision::global_config.set_string("slam.merge_points", "1");
  EXPECT_EQ(mapper.impl().merge_points(), 1);
  EXPECT_EQ(map->points.size(), 2u);
  const MapPoint* kept = map->point_by_id(s);
  ASSERT_NE(kept, nullptr) << "the first point is the one kept";
  EXPECT_EQ(map->point_by_id(q), nullptr);
  EXPECT_EQ(kept->observations.size(), 3u);
  EXPECT_NE(map->point_by_id(far), nullptr);
  EXPECT_TRUE(check_invariants(*map));
}

// One recorded call of the bundle_adjust hook: window size, fixed count, whether a new key frame
// can abort it, and whether the centre is random.
struct AdjustmentCall {
  int window, fixed;
  bool abortable, random_centre;
};

// Each row gives the settings, the number of key frames before the new one, and the value every
// adjustment returns. It then lists the calls the hook expects and the outcome. With defaults, no
// adjustment runs at once: local and big-local become pending. With force-local and 5 + 1 key
// frames, one abortable global run happens (window -1, fixed 0). A nonzero result removes the new
// key frame. Past 10 key frames, the run is local with window 4, fixed 2, and cannot be aborted.
TEST_F(MapperTest, SchedulingAfterAKeyFrameFollowsTheSettings) {
  struct Case {
    const char* force_local;  // null: code defaults throughout
    int keyframes_before;
    int result;  // of any adjustment run
    std::vector<AdjustmentCall> expected_calls;
    bool kept, local_pending, big_local_pending, global_pending;
  };
  const Case cases[] = {
      {nullptr, 5, 0, {}, true, true, true, false},
      // Force-local: at most 10 key frames, an abortable global run at once...
      {"1", 5, 0, {{-1, 0, true, false}}, true, false, false, false},
      // ... that does not converge removes the key frame again.
      {"1", 5, 1, {{-1, 0, true, false}}, false, false, false, false},
      {"1", 5, 2, {{-1, 0, true, false}}, false, false, false, false},
      // Past 10, a local run that no key frame can abort.
      {"1", 11, 0, {{4, 2, false, false}}, true, false, false, false},
  };
  for (const Case& c : cases) {
    // A scope for each row, so the force-local settings of one row do not reach the next.
    testing::ScopedGlobalConfig scope;
    if (c.force_local) {
      vision::global_config.set_string("slam.mapper.force_local_ba_after_new_keyframe", "1");
      vision::global_config.set_string("slam.mapper.local_bundleadjustment_threshold", "10");
      vision::global_config.set_string("slam.mapper.force_global_bundleadjust_threshold", "40");
      vision::global_config.set_string("slam.mapper.should_run_big_local_bundleadjustment", "0");
      vision::global_config.set_string("slam.mapper.num_keyframes_local_bundleadjust", "4");
    }
    Mapper mapper;
    Mapper::Impl& m = mapper.impl();
    std::vector<AdjustmentCall> calls;
    // Replaces the real adjustment. Each call is recorded and returns the row's result, so no
    // optimisation runs.
    m.hooks.bundle_adjust = [&](Mapper::Impl&, int window, int fixed, bool abortable,
                                bool random_centre) {
      calls.push_back({window, fixed, abortable, random_centre});
      return c.result;
    };
    auto map = ring_map(c.keyframes_before, 300, 3);
    mapper.set_map(map, false, false);
    const KeyFrame k = make_keyframe(look_at(TooN::makeVector(3.0, 0.6, 0.3), TooN::Zeros));
    mapper.add_keyframe(k, testing::measurements_in_view(*map, k, 100), {}, false);
    m.process_keyframe();
    SCOPED_TRACE(std::to_string(c.keyframes_before) + " key frames, result " +
                 std::to_string(c.result));
    ASSERT_EQ(calls.size(), c.expected_calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].window, c.expected_calls[i].window);
      EXPECT_EQ(calls[i].fixed, c.expected_calls[i].fixed);
      EXPECT_EQ(calls[i].abortable, c.expected_calls[i].abortable);
      EXPECT_EQ(calls[i].random_centre, c.expected_calls[i].random_centre);
    }
    const int id = m.last_keyframe_id;
    // keyframe_index gives a negative index for a key frame that was removed. The key frame must
    // be in unadjusted_keyframes exactly when it was kept.
    const bool kept = map->keyframe_index.at(id) >= 0;
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(m.unadjusted_keyframes.count(id), kept ? 1u : 0u);
    EXPECT_EQ(m.local_ba_pending, c.local_pending);
    EXPECT_EQ(m.big_local_ba_pending, c.big_local_pending);
    EXPECT_EQ(m.global_ba_pending, c.global_pending);
    EXPECT_TRUE(check_invariants(*map));
  }
}

// The measurements are made first and then every point they name is deleted. The new key frame has
// nothing left to measure, so its pose must come out exactly as given and its measurement list
// empty.
TEST_F(MapperTest, AKeyFrameMeasuringOnlyRemovedPointsKeepsItsPose) {
  Mapper mapper;
  auto map = ring_map(6, 100, 3);
  mapper.set_map(map, false, false);
  const KeyFrame k = make_keyframe(look_at(TooN::makeVector(3.0, 0.6, 0.3), TooN::Zeros));
  const std::vector<Measurement> measurements = testing::measurements_in_view(*map, k, 20);
  for (const Measurement& m : measurements) map->point_by_id(m.map_point_id)->force_delete();
  map->remove_deleted_points();
  KeyFrame moved = k;
  // A small twist moves the pose away from k, so an unchanged pose is not the view's own pose.
  moved.pose = TooN::SE3<double>::exp(TooN::makeVector(0.01, 0.0, 0.0, 0.0, 0.0, 0.0)) * k.pose;
  mapper.add_keyframe(moved, measurements, {}, false);
  mapper.impl().process_keyframe();
  const KeyFrame& added = map->keyframe_by_id(mapper.impl().last_keyframe_id);
  EXPECT_EQ(added.pose.get_translation(), moved.pose.get_translation());
  EXPECT_EQ(added.pose.get_rotation().get_matrix(), moved.pose.get_rotation().get_matrix());
  EXPECT_TRUE(added.measurements.empty());
}

// The backlog names key frame 2, id -1, id 57 (no such key frame) and key frame 5, which is
// removed just before. Four iterations must drain the backlog without failing on the three that
// are gone. running is set only for these iterations and cleared afterwards.
TEST_F(MapperTest, IndexingSkipsKeyFramesThatAreGone) {
  Mapper mapper;
  Mapper::Impl& m = mapper.impl();
  mapper.set_map(ring_map(6, 40, 3), false, false);
  m.relocalizer_backlog = {2, -1, 57, 5};
  m.working_map->keyframe_by_id(5).try_remove();
  m.running = true;
  for (int i = 0; i < 4; ++i) m.run_one_iteration();
  EXPECT_TRUE(m.relocalizer_backlog.empty());
  m.running = false;
}

// Points are made and erased over and over, far past the 65,536 ids that measurements can
// hold. The map keeps taking new points, and an erased point's id goes to a new point only
// once no copy of the map from before (the tracker's, a search's) and no key frame queued
// from one can still name the old point.
TEST_F(MapperTest, IdsOfErasedPointsGoToNewPointsOnceNothingNamesTheOldOnes) {
  // The map starts with key frames but no points, and one publish gives the first snapshot.
  Mapper mapper;
  Mapper::Impl& m = mapper.impl();
  mapper.set_map(ring_map(6, 0, 2), false, false);
  m.publish_map();
  // The tracker's copy of the latest snapshot, taken again after every step.
  std::shared_ptr<Map> tracker_copy;
  // One mapper step in the order the test depends on. Id holders are noted first, then requests
  // applied, ids recycled and the map published. Last, the tracker's copy of the new snapshot is
  // taken.
  const auto step = [&] {
    m.watch_point_id_holders();
    m.apply_point_removal_requests();
    m.apply_point_normal_requests();
    m.apply_point_statistics_requests();
    m.recycle_point_ids();
    m.publish_map();
    tracker_copy = std::make_shared<Map>(*mapper.published_map());
  };
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(-0.5, 0.5);
  int created = 0;
  // New points seen in key frames 0 and 1, up to count of them while ids last.
  const auto add_points = [&](int count) {
    Map& map = *mapper.working_map();
    std::vector<int> ids;
    // Stops early once can_add_point fails, so fewer than count ids can come back.
    for (int i = 0; i < count && map.can_add_point(); ++i) {
      ids.push_back(map.add_point(MapPoint(TooN::makeVector(unit(random), unit(random), 0.0))));
      measure(map, 0, ids.back());
      measure(map, 1, ids.back());
      ++created;
    }
    return ids;
  };
  const auto erase_points = [&](const std::vector<int>& ids) {
    Map& map = *mapper.working_map();
    for (int id : ids) {
      // Ids already gone from the map are skipped.
      if (MapPoint* p = map.point_by_id(id)) p->force_delete();
    }
    map.remove_bad_points();
  };

  std::vector<int> older, newer;
  // Each round erases the points made two rounds ago. At most 6000 points live at once: the
  // previous round's 3000 and the new 3000. 80000 points is far past the 65,536 ids, so only
  // reused ids let every round get its full 3000.
  while (created < 80000) {
    erase_points(older);
    older = newer;
    newer = add_points(3000);
    ASSERT_EQ(newer.size(), 3000u) << "after " << created << " points";
    step();
  }
  Map& map = *mapper.working_map();
  EXPECT_TRUE(check_invariants(map));
  EXPECT_EQ(map.points.size(), 6000u);

  // Runs steps that make and erase points until the ids run out; avoid must not be among them,
  const auto run_out_sparing = [&](int avoid) {
    for (int i = 0; i < 40 && mapper.working_map()->can_add_point(); ++i) {
      erase_points(older);
      older = newer;
      newer = add_points(3000);
      EXPECT_EQ(std::count(newer.begin(), newer.end(), avoid), 0);
      step();
    }
    EXPECT_FALSE(mapper.working_map()->can_add_point());
  };
  // ... and until id is given out again, which it must be.
  const auto reissue = [&](int id) {
    for (int i = 0; i < 30 && mapper.working_map()->point_by_id(id) == nullptr; ++i) {
      erase_points(older);
      older = newer;
      newer = add_points(3000);
      step();
    }
    return mapper.working_map()->point_by_id(id);
  };

  // A reader (a search, say) keeps an older copy that holds point p.
  const int p = newer.front();
  // A copy held outside the mapper, like a search's. While it lives, p's id must stay reserved
  // even though p itself is erased in the rounds that follow.
  auto held = std::make_shared<Map>(*mapper.published_map());
  ASSERT_NE(held->point_by_id(p), nullptr);
  run_out_sparing(p);
  // The copy is released, and after two more steps free ids and the reissue of p are expected.
  held.reset();
  step();
  step();
  ASSERT_TRUE(mapper.working_map()->can_add_point());
  ASSERT_NE(reissue(p), nullptr);

  // A key frame measuring point q is queued, and a removal of q requested, from a copy that is
  // gone at once.
  const int q = newer.front();
  const KeyFrame view = make_keyframe(look_at(TooN::makeVector(0.0, 0.5, -3.0), TooN::Zeros));
  // The tracker's copy is the latest snapshot, so it still holds q, which was made in the last
  // round.
  const TooN::Vector<2> pixel =
      view.camera.project(view.pose * tracker_copy->point_by_id(q)->position);
  SIFT::DetectedCorner corner;
  corner.x = static_cast<float>(pixel[0]);
  corner.y = static_cast<float>(pixel[1]);
  mapper.add_keyframe(view, {Measurement(corner, static_cast<std::uint16_t>(q))}, {}, false);
  // The key frame and the removal request both name q while q still exists. Neither has been
  // applied when the ids run out.
  mapper.request_point_removal(q);
  step();
  run_out_sparing(q);
  // The worker is not running, so the queued key frame is popped here and thrown away without
  // being processed. That leaves nothing naming the old q.
  m.keyframe_queue.pop();
  step();
  ASSERT_TRUE(mapper.working_map()->can_add_point());
  // q names a new point now, which neither the key frame nor the request ever reached.
  const MapPoint* reissued = reissue(q);
  ASSERT_NE(reissued, nullptr);
  EXPECT_FALSE(reissued->deleted);
  EXPECT_EQ(reissued->observations.size(), 2u);
  EXPECT_TRUE(check_invariants(*mapper.working_map()));
  EXPECT_TRUE(check_invariants(*mapper.published_map()));
}

}  // namespace
}  // namespace slam
