// test-labels: threads
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "sdk/core/config_store.h"
#include "sdk/mapping/basic_initializer.h"
#include "sdk/mapping/map.h"
#include "sdk/mapping/mapper.h"
#include "sdk/mapping/mapper_impl.h"
#include "sdk/mapping/testing/scripted_corner_tracker.h"
#include "sdk/mapping/testing/two_view_scenes.h"
#include "sdk/vision/pyramid.h"
#include "sdk/vision/testing/plane_views.h"

namespace slam {
namespace {

using std::chrono::steady_clock;

using testing::rendered_plane_views;
using testing::TwoViews;

// Runs the two-view start to its end (with a deadline); true when it ended in time.
bool build(Mapper& mapper, const TwoViews& v, const TooN::SE3<double>& second_pose) {
  const TooN::Vector<3> gravity = TooN::makeVector(0.0, 1.0, 0.0);
  if (!mapper.start_stereo_init(vision::testing::plane_test_camera(), second_pose, v.pairs, v.ids,
                                v.first, v.second, gravity, gravity)) {
    return false;
  }
  const auto end = steady_clock::now() + std::chrono::seconds(30);
  while (mapper.initializing() && steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (mapper.initializing()) return false;
  mapper.join();
  return true;
}

bool all_finite(const Map& map) {
  for (const MapPoint& p : map.points) {
    if (!std::isfinite(p.position * p.position)) return false;
  }
  for (const KeyFrame& k : map.keyframes) {
    const TooN::Vector<6> ln = k.pose.ln();
    if (!std::isfinite(ln * ln)) return false;
  }
  return true;
}

class MapperTwoViewTest : public ::testing::Test {
 protected:
  // The mapper as the product configures it (the code defaults leave the adjuster without
  // iterations).
  void SetUp() override { vision::global_config.load_builtin_profile("Vexel"); }
};

TEST_F(MapperTwoViewTest, BuildsAScaledMapOfTwoKeyFramesFromARenderedPlane) {
  const TwoViews& v = rendered_plane_views();
  ASSERT_GE(v.pairs.size(), 40u) << "the initialiser found no second view";
  Mapper mapper;
  ASSERT_TRUE(build(mapper, v, v.second_pose));
  const std::shared_ptr<Map> map = mapper.published_map();
  ASSERT_TRUE(map);
  EXPECT_EQ(map->revision, 1);
  ASSERT_EQ(map->keyframes.size(), 2u);
  EXPECT_TRUE(map->keyframes[0].fixed);
  EXPECT_EQ(map->keyframes[0].pose.ln(), TooN::SE3<double>().ln());
  EXPECT_TRUE(all_finite(*map));
  // The points of the initial pairs keep the initialiser's ids (point creation may add others).
  std::size_t kept = 0;
  for (const MapPoint& p : map->points) {
    kept += std::find(v.ids.begin(), v.ids.end(), p.id) != v.ids.end() ? 1 : 0;
  }
  EXPECT_GE(kept, v.ids.size() * 9 / 10);
  // The points lie on one plane, which the map finds; its point is 1 from the first camera.
  ASSERT_TRUE(map->main_plane());
  EXPECT_NEAR(TooN::norm(map->main_plane()->point), 1.0, 1e-9);
  // The key frames have their own pyramids with the views' images.
  EXPECT_NE(map->keyframes[0].pyramid, v.first);
  EXPECT_EQ(std::memcmp(map->keyframes[0].pyramid->levels[0].image.data,
                        v.first->levels[0].image.data, 640 * 480),
            0);
  EXPECT_EQ(mapper.working_map() ? mapper.working_map()->keyframes.size() : 0u, 2u);
}

TEST_F(MapperTwoViewTest, FailedStartsPublishNothingAndClearTheFlag) {
  const TwoViews& v = rendered_plane_views();
  struct Case {
    const char* name;
    TooN::SE3<double> pose;
    std::vector<Mapper::CornerPair> pairs;
    std::function<int(Mapper::Impl&, int, int, bool, bool)> adjust;
  };
  const auto converged = [](Mapper::Impl&, int, int, bool, bool) { return 0; };
  // Corners that did not move under a pure translation: every ray pair is parallel, every
  // point at infinity.
  std::vector<Mapper::CornerPair> unmoved = v.pairs;
  for (auto& pair : unmoved) pair.second = pair.first;
  const TooN::SE3<double> sideways(TooN::SO3<double>(), TooN::makeVector(1.0, 0.0, 0.0));
  const Case cases[] = {
      {"no translation",
       TooN::SE3<double>(v.second_pose.get_rotation(), TooN::makeVector(0.0, 0.0, 0.0)), v.pairs,
       converged},
      {"adjustment throws", v.second_pose, v.pairs,
       [](Mapper::Impl&, int, int, bool, bool) -> int { throw std::runtime_error("injected"); }},
      {"adjustment without a result", v.second_pose, v.pairs,
       [](Mapper::Impl&, int, int, bool, bool) { return 1; }},
      {"no pairs, so no point for a scale", v.second_pose, {}, converged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mapper mapper;
    mapper.impl().hooks.bundle_adjust = c.adjust;
    TwoViews views = v;
    views.pairs = c.pairs;
    ASSERT_TRUE(build(mapper, views, c.pose));
    EXPECT_FALSE(mapper.initializing());
    EXPECT_FALSE(mapper.published_map());
    EXPECT_FALSE(mapper.working_map());
  }
  // Rays that never meet give points far away, never a map with NaN in it.
  Mapper mapper;
  TwoViews views = v;
  views.pairs = unmoved;
  ASSERT_TRUE(build(mapper, views, sideways));
  if (const std::shared_ptr<Map> map = mapper.published_map()) {
    EXPECT_TRUE(all_finite(*map));
  }
}

TEST_F(MapperTwoViewTest, EachAdjustmentRunsOnceMoreForEveryRerun) {
  // Results of the successive global runs; with no reruns a first 2 passes, a second 2 fails.
  struct Case {
    int reruns;
    std::vector<int> results;
    bool published;
  };
  const Case cases[] = {
      {0, {2, 0}, true},    {0, {0, 2}, false},    {1, {1, 0, 0}, true},
      {1, {0, 2, 0}, true}, {1, {0, 2, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.results));
    vision::global_config.set_string("slam.mapper.init_bundleadjuster_reruns",
                                     std::to_string(c.reruns));
    Mapper mapper;
    auto calls = std::make_shared<std::size_t>(0);
    const std::vector<int> results = c.results;
    mapper.impl().hooks.bundle_adjust = [calls, results](Mapper::Impl&, int, int, bool, bool) {
      const std::size_t k = (*calls)++;
      return k < results.size() ? results[k] : 0;
    };
    ASSERT_TRUE(build(mapper, rendered_plane_views(), rendered_plane_views().second_pose));
    EXPECT_EQ(static_cast<bool>(mapper.published_map()), c.published);
    EXPECT_EQ(*calls, c.results.size());
  }
}

TEST_F(MapperTwoViewTest, WithoutAPlaneTheCentroidSetsTheScale) {
  // A few scattered points: too few for a plane.
  const testing::Script script =
      testing::make_script({testing::unit_motion(), testing::points_at(8, {3, 5, 8})});
  TwoViews views = rendered_plane_views();
  views.second_pose = testing::unit_motion();
  views.pairs = script.pairs;
  views.ids.assign(script.indices.begin(), script.indices.end());
  Mapper mapper;
  // Only the scripted points, exact already: no point creation between the rendered views,
  // no adjustment.
  mapper.impl().hooks.create_points = [](const PointCreationParameters&, Map&, KeyFrame&, int, int,
                                         bool, std::vector<OccupancyGrid>*,
                                         const std::atomic<bool>*) {};
  mapper.impl().hooks.bundle_adjust = [](Mapper::Impl&, int, int, bool, bool) { return 0; };
  ASSERT_TRUE(build(mapper, views, views.second_pose));
  const std::shared_ptr<Map> map = mapper.published_map();
  ASSERT_TRUE(map);
  EXPECT_FALSE(map->has_planes());
  TooN::Vector<3> mean = TooN::Zeros;
  for (const MapPoint& p : map->points) mean += p.position;
  mean /= static_cast<double>(map->points.size());
  EXPECT_NEAR(TooN::norm(mean), 1.0, 1e-9);
  EXPECT_EQ(map->points.size(), 8u);
}

}  // namespace
}  // namespace slam
