/*
 * Tests MapPoint in small maps. It covers projection against the image border, depth and facing
 * normals, agreement with the camera's distorted projection, the view score on a ring of key
 * frames, the uncertainty radius, deletion with and without protection, id lookups after a
 * key-frame removal, and patch-warp updates. Most cases build key frames and measurements through
 * the testing map builder, and several end by checking the map's invariants.
 */
#include "sdk/mapping/map_point.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sdk/mapping/map.h"
#include "sdk/mapping/testing/map_builder.h"
#include "sdk/mapping/testing/map_invariants.h"

namespace slam {
namespace {

using testing::check_invariants;
using testing::look_at;
using testing::make_keyframe;
using testing::measure;

// Angle 0 puts the centre at (0, 0, -3), and positive angles swing it toward +x about the y axis.
// Centres at angles a and b therefore see the origin along directions b - a radians apart.
TooN::Vector<3> ring_centre(double angle) {
  return TooN::makeVector(3 * std::sin(angle), 0.0, -3 * std::cos(angle));
}

// Key frames on a ring of radius 3 around the origin at the given angles (radians), all
// looking at the origin, and one point at the origin measured in each of them.
struct RingScene {
  Map map;
  int point_id = -1;
  std::vector<int> keyframe_ids;

  explicit RingScene(const std::vector<double>& angles) {
    point_id = map.add_point(MapPoint(TooN::Zeros));
    for (double a : angles) {
      keyframe_ids.push_back(map.add_keyframe(make_keyframe(look_at(ring_centre(a), TooN::Zeros))));
      measure(map, keyframe_ids.back(), point_id);
    }
  }
  MapPoint& point() { return *map.point_by_id(point_id); }
  // The centres are indexed by position in map.keyframes, which is the layout view_score expects
  // of centres_world.
  std::vector<TooN::Vector<3, float>> centres() const {
    std::vector<TooN::Vector<3, float>> out;
    for (const KeyFrame& k : map.keyframes) {
      const TooN::Vector<3> c = k.camera_centre();
      out.push_back(TooN::makeVector(float(c[0]), float(c[1]), float(c[2])));
    }
    return out;
  }
};

TEST(MapPointTest, ProjectsOnlyInsideTheFourPixelBorderAndInFront) {
  // Focal lengths that are powers of two and a principal point on whole pixels keep the
  // positions exact; unequal ones tell the axes apart.
  const vision::CameraModel camera =
      vision::CameraModel::from_intrinsics(640, 480, 512, 256, 320, 240, 0);
  // Identity pose: the camera sits at the origin and looks along +z, so a point's z is its depth.
  KeyFrame frame(TooN::SE3<double>(), camera, nullptr, false, TooN::Zeros, 0);
  struct Case {
    double u, v, depth;
    bool visible;
  };
  // Each border case pairs a pixel exactly 4 from an edge, which is accepted, with one 0.01 past
  // it, which is rejected. Depths 0 and -2 fail the front test, while 1e-9 passes because only the
  // sign of the depth counts.
  const Case cases[] = {
      {4, 240, 2, true},    {3.99, 240, 2, false}, {636, 240, 2, true},    {636.01, 240, 2, false},
      {320, 4, 2, true},    {320, 3.99, 2, false}, {320, 476, 2, true},    {320, 476.01, 2, false},
      {320, 240, 0, false}, {320, 240, -2, false}, {320, 240, 1e-9, true},
  };
  for (const Case& c : cases) {
    // This inverts the pinhole projection. For u = 4, xn = -316 / 512, so at depth 2 the point
    // sits at x = -1.234375.
    const double xn = (c.u - 320) / 512, yn = (c.v - 240) / 256;
    const MapPoint p(TooN::makeVector(xn * c.depth, yn * c.depth, c.depth));
    const auto at = p.project_into(frame);
    ASSERT_EQ(at.has_value(), c.visible) << c.u << ", " << c.v << " at depth " << c.depth;
    if (at) {
      EXPECT_DOUBLE_EQ((*at)[0], c.u);
      EXPECT_DOUBLE_EQ((*at)[1], c.v);
    }
  }
}

TEST(MapPointTest, ProjectionHidesDeletedPointsAndSurfacesThatFaceAway) {
  const KeyFrame frame(TooN::SE3<double>(), testing::test_camera(), nullptr, false, TooN::Zeros, 0);
  // With the identity pose the viewing axis is +z, so each case's visibility turns on the normal's
  // z component alone.
  const TooN::Vector<3> ahead = TooN::makeVector(0.0, 0.0, 2.0);
  struct Case {
    std::optional<TooN::Vector<3>> normal;
    bool visible;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {TooN::makeVector(0.0, 0.0, -1.0), true},   // faces the camera
      {TooN::makeVector(0.0, 0.0, 1.0), false},   // faces away
      {TooN::makeVector(1.0, 0.0, -0.19), true},  // just past the margin
      {TooN::makeVector(1.0, 0.0, -0.17), false},
  };
  for (const Case& c : cases) {
    MapPoint p(ahead);
    p.normal = c.normal;
    EXPECT_EQ(p.project_into(frame).has_value(), c.visible);
  }
  MapPoint deleted(ahead);
  deleted.deleted = true;
  EXPECT_FALSE(deleted.project_into(frame));
}

TEST(MapPointTest, ProjectionWithDistortionAgreesWithTheCameraModel) {
  const vision::CameraModel camera =
      vision::CameraModel::from_intrinsics(640, 480, 500, 500, 319.5, 239.5, 0.9);
  const TooN::SE3<double> pose =
      look_at(TooN::makeVector(0.5, 0.2, -3.0), TooN::makeVector(0.0, 0.0, 0.0));
  const KeyFrame frame(pose, camera, nullptr, false, TooN::Zeros, 0);
  const MapPoint p(TooN::makeVector(0.7, -0.4, 0.3));
  const auto at = p.project_into(frame);
  ASSERT_TRUE(at);
  // The camera model's own projection of the camera-frame point is the reference. Omega 0.9 makes
  // project_into take its distortion branch.
  const TooN::Vector<2> expected = camera.project(pose * p.position);
  EXPECT_NEAR((*at)[0], expected[0], 1e-9);
  EXPECT_NEAR((*at)[1], expected[1], 1e-9);
}

TEST(MapPointTest, ViewScoreFallsWhenAnotherKeyframeSeesThePointFromNearlyTheSameDirection) {
  const float cos_same = std::cos(0.08f), cos_distinct = std::cos(0.35f);
  struct Case {
    std::vector<double> angles;  // the scored key frame first
    float score;
  };
  // The ring angles are the angles between viewing directions. At 1 and 2 rad both views lie
  // beyond 0.35, so three views score the full share 1 and four views score 1/2. A view at 0.05
  // rad is within 0.08 and scores 0, 0.2 rad lands on the ramp, and ±0.4 with four views is past
  // 0.35, so it scores 1/2.
  const Case cases[] = {
      {{0.0, 0.01}, 1.0f},  // fewer than three views always count in full
      {{0.0, 1.0, 2.0}, 1.0f},
      {{0.0, 1.0, 2.0, 3.0}, 0.5f},
      {{0.0, 0.05, 1.5}, 0.0f},
      {{0.0, 0.2, 1.5}, (cos_same - std::cos(0.2f)) / (cos_same - cos_distinct)},
      {{0.0, 0.4, 1.5, -0.4}, 0.5f},
  };
  for (const Case& c : cases) {
    RingScene scene(c.angles);
    EXPECT_NEAR(scene.point().view_score(0, scene.centres()), c.score, 1e-4)
        << c.angles.size() << " views, second at " << c.angles[1];
  }
}

TEST(MapPointTest, UncertaintyRadiusIsThePixelSizeAtTheNearestKeyframesLevel) {
  Map map;
  const int point = map.add_point(MapPoint(TooN::Zeros));
  const int far =
      map.add_keyframe(make_keyframe(look_at(TooN::makeVector(0.0, 0.0, -4.0), TooN::Zeros)));
  // The cameras sit at depths 4 and 2 from the point. Only the nearer one is measured at level 2;
  // picking the farther, level-0 view would give 4 / 500 = 0.008 instead.
  const int near =
      map.add_keyframe(make_keyframe(look_at(TooN::makeVector(0.0, 0.0, -2.0), TooN::Zeros)));
  // The horizontal focal length counts; the vertical one differs to show it.
  for (KeyFrame& k : map.keyframes) {
    k.camera = vision::CameraModel::from_intrinsics(640, 480, 500, 250, 319.5, 239.5, 0);
  }
  measure(map, far, point, 0);
  measure(map, near, point, 2);
  // Depth 2, focal 500, level 2: 2 / 500 * 4.
  EXPECT_NEAR(map.point_by_id(point)->uncertainty_radius(), 0.016, 1e-12);
}

TEST(MapPointTest, LosingTheLastObservationDeletesUnlessProtected) {
  for (bool is_protected : {false, true}) {
    RingScene scene({0.0, 1.0});
    scene.point().is_protected = is_protected;
    // The arguments are key-frame positions. After the first removal one observation remains, so
    // the point stays alive.
    scene.point().remove_observation(0);
    EXPECT_FALSE(scene.point().deleted);
    scene.point().remove_observation(1);
    EXPECT_EQ(scene.point().deleted, !is_protected);
    EXPECT_TRUE(scene.point().observations.empty());
  }
}

TEST(MapPointTest, OrdinaryDeleteSparesProtectedPointsAndForcedDeleteDoesNot) {
  RingScene scene({0.0, 1.0});
  MapPoint& p = scene.point();
  p.is_protected = true;
  p.mark_deleted();
  EXPECT_FALSE(p.deleted);
  // The point is the only one measured, so it owns measurement 0 in every key frame.
  for (const KeyFrame& k : scene.map.keyframes) EXPECT_FALSE(k.measurements[0].is_outlier());
  p.force_delete();
  EXPECT_TRUE(p.deleted);
  for (const KeyFrame& k : scene.map.keyframes) EXPECT_TRUE(k.measurements[0].is_outlier());
  // Forced deletion left the observations in place with outlier measurements. The clean-up erases
  // the point and those measurements together, and the invariants still hold.
  scene.map.remove_bad_points();
  EXPECT_TRUE(scene.map.points.empty());
  EXPECT_TRUE(check_invariants(scene.map));
}

TEST(MapPointTest, ObservedInKeyframeIdAnswersFalseForIdsThatAreNotLive) {
  RingScene scene({0.0, 1.0, 2.0});
  // In a fresh map, key-frame ids start at 0. This unobserving key frame takes id 3, so ids 0 to 3
  // fill the table and 4 lies past its end.
  const int unobserving =
      scene.map.add_keyframe(make_keyframe(look_at(ring_centre(3.0), TooN::Zeros)));
  scene.map.remove_keyframe(scene.map.keyframe_by_id(scene.keyframe_ids[0]));
  const MapPoint& p = scene.point();
  EXPECT_FALSE(p.observed_in_keyframe_id(-1));
  EXPECT_FALSE(p.observed_in_keyframe_id(4));
  EXPECT_FALSE(p.observed_in_keyframe_id(1000));
  EXPECT_FALSE(p.observed_in_keyframe_id(scene.keyframe_ids[0]));  // removed
  EXPECT_FALSE(p.observed_in_keyframe_id(unobserving));
  EXPECT_TRUE(p.observed_in_keyframe_id(scene.keyframe_ids[1]));
  EXPECT_TRUE(p.observed_in_keyframe_id(scene.keyframe_ids[2]));
  EXPECT_TRUE(check_invariants(scene.map));
}

TEST(MapPointTest, UpdatePatchWarpsFollowsThePointsNewPosition) {
  RingScene scene({0.0, 1.0});
  MapPoint& p = scene.point();
  p.position = TooN::makeVector(0.1, 0.2, 0.3);
  p.update_patch_warps();
  for (const Observation& o : p.observations) {
    const KeyFrame& k = scene.map.observed_keyframe(o);
    Measurement expected;
    // The reference warp comes from the free function with no normal, since the point has none.
    compute_patch_warp(expected, k.pose.inverse(), k.pose, p.position, std::nullopt, k.camera);
    EXPECT_EQ(scene.map.observed_measurement(o).warp_right, expected.warp_right);
    EXPECT_EQ(scene.map.observed_measurement(o).warp_down, expected.warp_down);
  }
}

}  // namespace
}  // namespace slam
