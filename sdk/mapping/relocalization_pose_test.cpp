#include "sdk/mapping/relocalization_pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "sdk/mapping/map.h"
#include "sdk/mapping/testing/map_builder.h"
#include "sdk/vision/pyramid.h"

namespace slam {
namespace {

// The level-4 centre of a 640 x 480 pyramid is (20, 15), level-0 pixel (327.5, 247.5); with
// the principal point there, a rotation of the warp about it is a roll of the camera.
vision::CameraModel centred_camera() {
  return vision::CameraModel::from_intrinsics(640, 480, 500, 500, 327.5, 247.5, 0);
}

TooN::SE3<double> keyframe_pose() {
  return testing::look_at(TooN::makeVector(0.3, 0.4, -3.0), TooN::makeVector(0.1, 0.0, 0.0));
}

// A map with one key frame (with a 640 x 480 pyramid) measuring the given world points at
// the given levels.
struct OneKeyFrame {
  Map map;
  int id = -1;

  OneKeyFrame(const std::vector<TooN::Vector<3>>& points, const std::vector<int>& levels) {
    auto pyramid = std::make_shared<SIFT::Pyramid>();
    pyramid->allocate_levels(640, 480);
    id = map.add_keyframe(KeyFrame(keyframe_pose(), centred_camera(), pyramid, false,
                                   TooN::makeVector(0.0, 9.81, 0.0), 0));
    for (std::size_t i = 0; i < points.size(); ++i) {
      testing::measure(map, id, map.add_point(MapPoint(points[i])), levels[i % levels.size()]);
    }
  }
  const KeyFrame& keyframe() const { return map.keyframe_by_id(id); }
};

// Points spread around the target, in front of the key frame.
std::vector<TooN::Vector<3>> scattered_points(int n) {
  std::vector<TooN::Vector<3>> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(TooN::makeVector(0.6 * std::sin(1.3 * i), 0.4 * std::cos(2.1 * i),
                                   0.3 * ((i * 7) % 5) - 0.6));
  }
  return out;
}

double pose_gap(const TooN::SE3<double>& a, const TooN::SE3<double>& b) {
  return TooN::norm((a * b.inverse()).ln());
}

TEST(EstimateRelocalizationPoseTest, IdentityWarpGivesTheKeyFramesPoseAtEveryLevel) {
  for (int level = 0; level <= 4; ++level) {
    SCOPED_TRACE(level);
    const OneKeyFrame scene(scattered_points(12), {level});
    const auto pose = estimate_relocalization_pose(TooN::Identity, TooN::Zeros, scene.keyframe());
    ASSERT_TRUE(pose.has_value());
    // Level positions are stored as floats; coarse levels carry that rounding 16-fold.
    EXPECT_LT(pose_gap(*pose, keyframe_pose()), 1e-4);
  }
}

TEST(EstimateRelocalizationPoseTest, RotationAboutTheLevel4CentreIsACameraRoll) {
  const OneKeyFrame scene(scattered_points(12), {0, 1, 2, 3, 4});
  const double angle = 0.15;
  TooN::Matrix<2> r;
  r[0] = TooN::makeVector(std::cos(angle), -std::sin(angle));
  r[1] = TooN::makeVector(std::sin(angle), std::cos(angle));
  const auto pose = estimate_relocalization_pose(r, TooN::Zeros, scene.keyframe());
  ASSERT_TRUE(pose.has_value());
  const TooN::SE3<double> roll =
      TooN::SE3<double>::exp(TooN::makeVector(0.0, 0.0, 0.0, 0.0, 0.0, angle));
  EXPECT_LT(pose_gap(*pose, roll * keyframe_pose()), 1e-4);
}

// Four measurements, the first moved to the frame's edges: the bounds are inclusive.
TEST(EstimateRelocalizationPoseTest, NeedsFourMeasurementsInsideTheFrame) {
  OneKeyFrame scene(scattered_points(4), {0});
  Measurement& first = scene.map.keyframe_by_id(scene.id).measurements[0];
  const struct {
    float x, y;
    bool solved;
  } cases[] = {{639, 200, true},     {0, 200, true},   {639.01f, 200, false},
               {-0.01f, 200, false}, {300, 479, true}, {300, 479.01f, false}};
  for (const auto& c : cases) {
    first.x = c.x;
    first.y = c.y;
    EXPECT_EQ(
        estimate_relocalization_pose(TooN::Identity, TooN::Zeros, scene.keyframe()).has_value(),
        c.solved)
        << c.x << ", " << c.y;
  }
  const TooN::Vector<2> nan = TooN::makeVector(NAN, NAN);
  EXPECT_FALSE(estimate_relocalization_pose(TooN::Identity, nan, scene.keyframe()).has_value());
}

TEST(EstimateRelocalizationPoseTest, SkipsMeasurementsOfRemovedPointsAndReportsFailure) {
  OneKeyFrame scene(scattered_points(5), {0});
  scene.map.point_index[2] = -1;  // removed since the key frame measured it
  EXPECT_TRUE(
      estimate_relocalization_pose(TooN::Identity, TooN::Zeros, scene.keyframe()).has_value());
  scene.map.point_index[3] = -1;
  EXPECT_FALSE(
      estimate_relocalization_pose(TooN::Identity, TooN::Zeros, scene.keyframe()).has_value());

  const OneKeyFrame empty({}, {0});
  EXPECT_FALSE(
      estimate_relocalization_pose(TooN::Identity, TooN::Zeros, empty.keyframe()).has_value());
}

}  // namespace
}  // namespace slam
