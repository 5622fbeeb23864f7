#include "sdk/mapping/point_creation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>

#include "sdk/mapping/patch_search_warp.h"
#include "sdk/mapping/testing/map_builder.h"
#include "sdk/mapping/testing/map_invariants.h"
#include "sdk/vision/patch_alignment.h"
#include "sdk/vision/pyramid.h"
#include "sdk/vision/testing/plane_views.h"

namespace slam {
namespace {

// The built-in base profile's values.
PointCreationParameters base_parameters() {
  PointCreationParameters p;
  p.epipolar_ssd_threshold = 30000;
  p.epipolar_ssd_const_term_threshold = 1600;
  p.epipolar_validation_const_term_threshold = 2000;
  p.epipolar_validation_relative_threshold = 0.8;
  p.epipolar_validation_ssd_threshold = 25000;
  p.nearest_keyframe_min_overlap = 0.25;
  p.num_cached_corners_keyframes = 5;
  return p;
}

void use_base_search_settings() {
  PointSearchSettings& s = point_search_settings();
  s.const_term_threshold = 1000;
  s.relative_threshold = 0.8;
  s.ssd_threshold = 15000;
  s.remove_protected_points_with_low_contrast = true;
}

// Key frames over a textured floor (y = 0) about 2 m away, a few floor points measured in
// all of them so that depths are known.
class FloorViews : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    floor = new vision::testing::TexturedPlane(vision::testing::floor_plane(7, 8.0, 128));
  }
  static void TearDownTestSuite() {
    delete floor;
    floor = nullptr;
  }
  void SetUp() override { use_base_search_settings(); }

  // Each view is rendered once per test program; every key frame gets a fresh pyramid of it.
  int add_view(double x) {
    const TooN::SE3<double> pose =
        testing::look_at(TooN::makeVector(x, 1.5, -1.5), TooN::makeVector(x / 3, 0.0, 0.0));
    static std::map<double, std::shared_ptr<SIFT::Pyramid>> rendered;
    auto& view = rendered[x];
    if (!view) view = vision::testing::render_plane_pyramid(*floor, testing::test_camera(), pose);
    KeyFrame k = testing::make_keyframe(pose);
    k.pyramid = std::make_shared<SIFT::Pyramid>();
    k.pyramid->set_image(view->levels[0].view);
    return map.add_keyframe(k);
  }
  void seed_points() {
    for (double x : {-0.3, 0.0, 0.3}) {
      for (double z : {-0.3, 0.0, 0.3}) {
        const int id = map.add_point(MapPoint(TooN::makeVector(x, 0.0, z)));
        for (const KeyFrame& k : map.keyframes) testing::measure(map, k.id, id);
      }
    }
  }

  static vision::testing::TexturedPlane* floor;
  Map map;
};
vision::testing::TexturedPlane* FloorViews::floor = nullptr;

TEST_F(FloorViews, CreatedPointsLieOnTheFloorAndAreFoundInOverlappingViews) {
  const int a = add_view(0.0), b = add_view(0.5), c = add_view(-0.5);
  seed_points();
  const int seeded = static_cast<int>(map.points.size());
  const int created =
      create_points_between_keyframes(base_parameters(), map, map.keyframe_by_id(a), b, 42, true);
  EXPECT_GT(created, 40);
  EXPECT_EQ(static_cast<int>(map.points.size()), seeded + created);
  EXPECT_EQ(map.keyframe_by_id(a).point_creation_stamp, 42);
  EXPECT_EQ(map.keyframe_by_id(b).point_creation_stamp, 42);
  EXPECT_EQ(map.keyframe_by_id(c).point_creation_stamp, -1);
  // Matches along repeated structure can pass every test and triangulate off the floor; the
  // great majority must lie on it.
  int in_third = 0, on_floor = 0;
  for (int i = seeded; i < static_cast<int>(map.points.size()); ++i) {
    const MapPoint& p = map.points[i];
    const double depth = (map.keyframe_by_id(a).pose * p.position)[2];
    on_floor += std::abs(p.position[1]) <= 0.01 * depth;
    EXPECT_GE(p.observations.size(), 2u);
    in_third += p.observed_in_keyframe_id(c);
  }
  EXPECT_GE(on_floor, 0.85 * created);
  EXPECT_GT(in_third, created / 4);
  EXPECT_TRUE(testing::check_invariants(map));

  // A second run between the same views finds the source's corners taken.
  const int again =
      create_points_between_keyframes(base_parameters(), map, map.keyframe_by_id(a), b, 43, true);
  EXPECT_LT(again, created / 4);
  EXPECT_TRUE(testing::check_invariants(map));
}

// A mapper being stopped must not sit out a whole creation: with the stop set the creation
// ends at once, and the map keeps every point it had.
TEST_F(FloorViews, ASetStopEndsTheCreationWithoutNewPoints) {
  const int a = add_view(0.0), b = add_view(0.5);
  seed_points();
  const std::size_t seeded = map.points.size();
  const std::atomic<bool> stop{true};
  EXPECT_EQ(create_points_between_keyframes(base_parameters(), map, map.keyframe_by_id(a), b, 42,
                                            true, nullptr, &stop),
            0);
  EXPECT_EQ(map.points.size(), seeded);
  EXPECT_TRUE(testing::check_invariants(map));
}

TEST_F(FloorViews, TargetWithoutMeasurementsGivesNoPoints) {
  const int a = add_view(0.0), b = add_view(0.3);
  const int id = map.add_point(MapPoint(TooN::Zeros));
  testing::measure(map, a, id);
  EXPECT_EQ(
      create_points_between_keyframes(base_parameters(), map, map.keyframe_by_id(a), b, 1, true),
      0);
  EXPECT_TRUE(testing::check_invariants(map));
}

TEST_F(FloorViews, PointIdsThatRunOutRefuseNewPoints) {
  const int a = add_view(0.0), b = add_view(0.3);
  seed_points();
  map.add_point(MapPoint(TooN::makeVector(0.0, 0.0, 0.5)), Map::kMaxPointId);
  for (const KeyFrame& k : map.keyframes) testing::measure(map, k.id, Map::kMaxPointId);
  const std::size_t before = map.points.size();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(
      create_points_between_keyframes(base_parameters(), map, map.keyframe_by_id(a), b, 1, true),
      0);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("point ids used up"), std::string::npos);
  EXPECT_EQ(map.points.size(), before);
  EXPECT_TRUE(testing::check_invariants(map));
}

TEST_F(FloorViews, CornerListsBeyondTheCacheAreCleared) {
  for (double x : {0.0, 0.5, -0.5}) add_view(x);
  seed_points();
  for (KeyFrame& k : map.keyframes) {
    k.pyramid->detect_corners(SIFT::Pyramid::default_thresholds(), true);
  }
  PointCreationParameters p = base_parameters();
  p.num_cached_corners_keyframes = 3;
  create_points_between_keyframes(p, map, map.keyframes[0], map.keyframes[1].id, 9, true);
  for (const KeyFrame& k : map.keyframes) EXPECT_FALSE(k.pyramid->selected.empty());
  p.num_cached_corners_keyframes = 2;
  create_points_between_keyframes(p, map, map.keyframes[0], map.keyframes[1].id, 10, true);
  EXPECT_FALSE(map.keyframes[0].pyramid->selected.empty());
  EXPECT_FALSE(map.keyframes[1].pyramid->selected.empty());
  EXPECT_TRUE(map.keyframes[2].pyramid->selected.empty());
}

// The point at the strongest corner of a view, measured there; searched for in a key frame
// with the same view.
class PointSearch : public FloorViews {
 protected:
  void SetUp() override {
    FloorViews::SetUp();
    source = add_view(0.0);
    target = add_view(0.0);
    KeyFrame& k = map.keyframe_by_id(source);
    std::vector<SIFT::DetectedCorner> corners;
    k.pyramid->best_corners(corners, 100, SIFT::Pyramid::default_thresholds(), true);
    const auto inside = std::find_if(corners.begin(), corners.end(), [](const auto& c) {
      return c.level == 0 && c.x > 50 && c.x < 590 && c.y > 50 && c.y < 430;
    });
    ASSERT_NE(inside, corners.end());
    corner = TooN::makeVector(inside->x, inside->y);
    const TooN::Vector<3> ray = k.pose.inverse().get_rotation() * k.camera.unproject(corner);
    const TooN::Vector<3> centre = k.camera_centre();
    point_id = map.add_point(MapPoint(centre - centre[1] / ray[1] * ray));
    testing::measure(map, source, point_id);
    map.keyframe_by_id(source).update_patch_warps();
  }
  // The target's image becomes the source's moved by (dx, dy) pixels, its pose unchanged.
  void shift_target(int dx, int dy) {
    const auto& from = map.keyframe_by_id(source).pyramid->levels[0].view;
    vision::Image<unsigned char> moved(from.width, from.height);
    for (int y = 0; y < from.height; ++y) {
      for (int x = 0; x < from.width; ++x) {
        moved(x, y) =
            from(std::clamp(x - dx, 0, from.width - 1), std::clamp(y - dy, 0, from.height - 1));
      }
    }
    auto pyramid = std::make_shared<SIFT::Pyramid>();
    pyramid->set_image(moved);
    map.keyframe_by_id(target).pyramid = pyramid;
  }
  std::optional<Measurement> search(const TooN::Vector<2>& predicted) {
    std::optional<Measurement> result;
    const Measurement m = map.keyframe_by_id(source).measurements[0];
    find_point_in_keyframe(result, map, map.keyframe_by_id(target), *map.point_by_id(point_id), m,
                           predicted);
    return result;
  }
  int source = -1, target = -1, point_id = -1;
  TooN::Vector<2> corner;
};

TEST_F(PointSearch, FindsThePointWithinTheWindowButNotAMinimumOnItsEdge) {
  const std::optional<Measurement> exact = search(corner);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->map_point_id, point_id);
  const TooN::Vector<2> found = level_zero_position(exact->x, exact->y, exact->level());
  EXPECT_LT(TooN::norm(found - corner), 0.5);
  // Found within three pixels; four pixels off, the window's edge is the best it holds and
  // the true place lies just outside.
  struct Case {
    int dx, dy;
    bool found;
  };
  for (const Case& c : {Case{2, 0, true}, Case{0, -3, true}, Case{4, 0, false}, Case{0, -4, false},
                        Case{-4, 4, false}}) {
    shift_target(c.dx, c.dy);
    const std::optional<Measurement> m = search(corner);
    ASSERT_EQ(m.has_value(), c.found) << c.dx << " " << c.dy;
    if (m) {
      EXPECT_LT(TooN::norm(TooN::makeVector<double>(m->x, m->y) - corner -
                           TooN::makeVector<double>(c.dx, c.dy)),
                0.5);
    }
  }
  shift_target(0, 0);

  std::optional<Measurement> by_id;
  find_point_by_id(by_id, map, point_id, target);
  EXPECT_TRUE(by_id);
}

TEST_F(PointSearch, AreaRatiosOutsideAQuarterToFourAreRefused) {
  // Warp points that make the projected patch area the given multiple of the source's, with
  // the measurement at level 4 (so no source level is coarser) or level 0 (so every search
  // level is used up first).
  const KeyFrame& k = map.keyframe_by_id(target);
  struct Case {
    double ratio;
    int level;
    bool accepted;
  };
  for (const Case& c :
       {Case{0.24, 4, false}, Case{0.26, 4, true}, Case{3.99, 0, true}, Case{4.01, 0, false}}) {
    const double side = std::sqrt(c.level == 4 ? c.ratio / 256 : c.ratio * 256);
    Measurement m = map.keyframe_by_id(source).measurements[0];
    m.flags = static_cast<std::uint16_t>((m.flags & ~Measurement::kLevelMask) |
                                         (c.level << Measurement::kLevelShift));
    const double depth = (k.pose * map.point_by_id(point_id)->position)[2];
    const TooN::SE3<double> to_world = k.pose.inverse();
    m.warp_right = to_world * (k.camera.unproject(corner + TooN::makeVector(side, 0.0)) * depth);
    m.warp_down = to_world * (k.camera.unproject(corner + TooN::makeVector(0.0, side)) * depth);
    const PatchSearchWarp warp = patch_search_warp(k.pose, corner[0], corner[1], m, k.camera);
    EXPECT_NEAR(warp.determinant, c.ratio, 1e-3 * c.ratio) << c.ratio;
    if (!c.accepted) {
      std::optional<Measurement> result;
      find_point_in_keyframe(result, map, map.keyframe_by_id(target), *map.point_by_id(point_id), m,
                             corner);
      EXPECT_FALSE(result) << c.ratio;
    }
  }
}

TEST_F(PointSearch, ALoneProtectedPointThatFailsTheScoreIsDeletedWhenAsked) {
  MapPoint& point = *map.point_by_id(point_id);
  point.is_protected = true;
  point_search_settings().ssd_threshold = -1;  // every score fails
  point_search_settings().remove_protected_points_with_low_contrast = false;
  EXPECT_FALSE(search(corner));
  EXPECT_FALSE(map.point_by_id(point_id)->deleted);
  point_search_settings().remove_protected_points_with_low_contrast = true;
  EXPECT_FALSE(search(corner));
  EXPECT_TRUE(map.point_by_id(point_id)->deleted);
}

TEST(EpipolarMatchTest, TheBestMustStandOutFromTheSecond) {
  struct Case {
    std::vector<int> scores;
    int max_score;
    bool accepted;
    int index;
  };
  const Case cases[] = {
      {{}, 30000, false, -1},                     // nothing scored
      {{5000}, 30000, true, 0},                   // one candidate: no second to compare with
      {{5000}, 4999, false, 0},                   // above the score limit
      {{900, 1000}, 30000, true, 0},              // exactly 0.9 of the second
      {{1000, 901}, 30000, false, 1},             // a little more than 0.9
      {{700, 700}, 30000, false, 0},              // equal best scores are ambiguous
      {{0, 0}, 30000, true, 0},                   // unless both are 0
      {{2000, 500, 3000, 550}, 30000, false, 1},  // a later near-best spoils it
      {{2000, 500, 3000, 600}, 30000, true, 1},
  };
  for (const Case& c : cases) {
    EpipolarMatch match;
    for (std::size_t i = 0; i < c.scores.size(); ++i) match.offer(c.scores[i], static_cast<int>(i));
    EXPECT_EQ(match.accepted(c.max_score), c.accepted) << ::testing::PrintToString(c.scores);
    EXPECT_EQ(match.index, c.index);
  }
}

TEST(PatchSearchWarpTest, LevelPositionsFollowThePixelCentreRule) {
  EXPECT_EQ(level_zero_position(10, 20, 0), TooN::makeVector(10.0, 20.0));
  EXPECT_EQ(level_zero_position(10, 20, 2), TooN::makeVector(41.5, 81.5));
  EXPECT_EQ(level_position(TooN::makeVector(41.5, 81.5), 2), TooN::makeVector(10.0, 20.0));
}

}  // namespace
}  // namespace slam
