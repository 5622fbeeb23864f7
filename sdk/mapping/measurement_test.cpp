/*
 * Checks how a measurement packs its level, key-frame index and two flag bits into one 16-bit
 * word, including that the index setter leaves the other bits alone. The patch-warp tests compute
 * warps for a posed camera and check the warp points in two ways: as camera-frame offsets without
 * a normal, and by reprojection with a floor normal.
 */
#include "sdk/mapping/measurement.h"

#include <gtest/gtest.h>

#include "sdk/mapping/testing/map_builder.h"

namespace slam {
namespace {

TEST(MeasurementTest, PacksLevelAndKeyframeIndexIntoTheFlagWord) {
  struct Case {
    int corner_level;
    int keyframe_index;  // -1: leave as made
    bool outlier;
    bool indexed;
    std::uint16_t flags;
  };
  // Each expected word is outlier 0x8000 | indexed 0x4000 | (level & 7) << 11 | index. For
  // example, level 4 with index 1000, outlier and indexed gives 0x8000 | 0x4000 | 0x2000 | 0x3E8 =
  // 0xE3E8. An index that is never set stays 0x7FF.
  const Case cases[] = {
      {0, -1, false, false, 0x07FF}, {3, -1, false, false, 0x1FFF},
      {4, 0, false, false, 0x2000},  {7, 2046, false, false, 0x3FFE},
      {9, 5, false, false, 0x0805},  // only the low three bits of the level fit
      {2, 17, true, false, 0x9011},  {1, 2047, false, true, 0x4FFF},
      {4, 1000, true, true, 0xE3E8},
  };
  for (const Case& c : cases) {
    SIFT::DetectedCorner corner;
    corner.x = 12.5f;
    corner.y = 7.25f;
    corner.level = c.corner_level;
    // Id 65535 shows that the full 16-bit id survives next to the flag word.
    Measurement m(corner, 65535);
    if (c.keyframe_index >= 0) m.set_keyframe_index(c.keyframe_index);
    if (c.outlier) m.set_outlier();
    if (c.indexed) m.set_indexed();
    EXPECT_EQ(m.flags, c.flags) << "level " << c.corner_level << " index " << c.keyframe_index;
    EXPECT_EQ(m.level(), c.corner_level & 7);
    EXPECT_EQ(m.is_outlier(), c.outlier);
    EXPECT_EQ(m.is_indexed(), c.indexed);
    EXPECT_EQ(m.map_point_id, 65535);
    EXPECT_EQ(m.x, 12.5f);
    EXPECT_EQ(m.y, 7.25f);
    // The constructor leaves the warp at zero; only compute_patch_warp fills it.
    EXPECT_EQ(m.warp_right, (TooN::Vector<3, float>(TooN::Zeros)));
  }
}

TEST(MeasurementTest, SettingTheKeyframeIndexKeepsTheOtherBits) {
  SIFT::DetectedCorner corner;
  corner.level = 2;
  Measurement m(corner, 3);
  m.set_outlier();
  m.set_indexed();
  m.set_keyframe_index(5);
  // The second index must replace the first, not OR into it. 5 | 1234 would give 1239, but the
  // expected low bits are exactly 1234.
  m.set_keyframe_index(1234);
  EXPECT_EQ(m.flags, 0x8000 | 0x4000 | (2 << 11) | 1234);
}

// The camera-frame offsets of the warp points from the point, for a warp computed at
// position_world with the given normal.
std::pair<TooN::Vector<3>, TooN::Vector<3>> warp_offsets_camera(
    const TooN::SE3<double>& pose, const TooN::Vector<3>& position_world,
    const std::optional<TooN::Vector<3>>& normal_world, const vision::CameraModel& camera) {
  Measurement m;
  // Here pose maps world to camera, so its inverse is passed as camera_to_world.
  compute_patch_warp(m, pose.inverse(), pose, position_world, normal_world, camera);
  TooN::Vector<3> right, down;
  for (int i = 0; i < 3; ++i) {
    right[i] = m.warp_right[i];
    down[i] = m.warp_down[i];
  }
  const TooN::Vector<3> centre = pose * position_world;
  return {pose * right - centre, pose * down - centre};
}

TEST(PatchWarpTest, WithoutNormalStepsOnePixelAtThePointsDepth) {
  const vision::CameraModel camera =
      vision::CameraModel::from_intrinsics(640, 480, 500, 400, 319.5, 239.5, 0);
  const TooN::SE3<double> pose =
      testing::look_at(TooN::makeVector(1.0, 2.0, -4.0), TooN::makeVector(0.0, 0.0, 0.0));
  const TooN::Vector<3> point = TooN::makeVector(0.2, -0.1, 0.3);
  const double z = (pose * point)[2];
  const auto [right, down] = warp_offsets_camera(pose, point, std::nullopt, camera);
  // With no normal, both warp points stay at the point's depth z. A one-pixel step right therefore
  // moves only camera x, by z / fx, and a step down moves only camera y, by z / fy.
  EXPECT_NEAR(right[0], z / 500, 1e-6);  // z inv_fx
  EXPECT_NEAR(right[1], 0, 1e-6);
  EXPECT_NEAR(right[2], 0, 1e-6);
  EXPECT_NEAR(down[0], 0, 1e-6);
  EXPECT_NEAR(down[1], z / 400, 1e-6);  // z inv_fy
  EXPECT_NEAR(down[2], 0, 1e-6);
}

TEST(PatchWarpTest, WithNormalTheWarpPointsLieOnThePointsPlane) {
  const vision::CameraModel camera = testing::test_camera();
  const TooN::SE3<double> pose =
      testing::look_at(TooN::makeVector(0.0, 3.0, -3.0), TooN::makeVector(0.0, 0.0, 0.0));
  const TooN::Vector<3> point = TooN::makeVector(0.3, 0.0, 0.2);
  const TooN::Vector<3> normal = TooN::makeVector(0.0, 1.0, 0.0);  // the floor y = 0
  Measurement m;
  compute_patch_warp(m, pose.inverse(), pose, point, normal, camera);
  // World y of both warp points is 0, so they lie on the floor plane that the normal describes.
  EXPECT_NEAR(m.warp_right[1], 0, 1e-6);
  EXPECT_NEAR(m.warp_down[1], 0, 1e-6);
  // And they are seen one pixel right of and below the point.
  const TooN::Vector<2> at = camera.project(pose * point);
  TooN::Vector<3> right, down;
  for (int i = 0; i < 3; ++i) {
    right[i] = m.warp_right[i];
    down[i] = m.warp_down[i];
  }
  const TooN::Vector<2> right_pixel = camera.project(pose * right);
  const TooN::Vector<2> down_pixel = camera.project(pose * down);
  // The 1e-3 pixel tolerance covers reprojecting the float-stored warp points.
  EXPECT_NEAR(right_pixel[0] - at[0], 1, 1e-3);
  EXPECT_NEAR(right_pixel[1] - at[1], 0, 1e-3);
  EXPECT_NEAR(down_pixel[0] - at[0], 0, 1e-3);
  EXPECT_NEAR(down_pixel[1] - at[1], 1, 1e-3);
}

}  // namespace
}  // namespace slam
