#include "sdk/mapping/patch_search_warp.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sdk/mapping/testing/map_builder.h"

namespace slam {
namespace {

using testing::look_at;
using testing::test_camera;

// A point 2 m ahead of a key frame, measured at `level` where it projects.
struct Scene {
  TooN::SE3<double> keyframe_pose = look_at(TooN::makeVector(0.0, 0.0, -2.0), TooN::Zeros);
  TooN::Vector<3> point = TooN::makeVector(0.05, -0.03, 0.0);
  Measurement m;

  explicit Scene(int level) {
    const TooN::Vector<2> pixel = test_camera().project(keyframe_pose * point);
    const double scale = std::ldexp(1.0, level);
    SIFT::DetectedCorner corner;
    corner.level = level;
    corner.x = float((pixel[0] - (scale - 1) / 2) / scale);
    corner.y = float((pixel[1] - (scale - 1) / 2) / scale);
    m = Measurement(corner, 7);
    compute_patch_warp(m, keyframe_pose.inverse(), keyframe_pose, point, std::nullopt,
                       test_camera());
  }

  PatchSearchWarp warp_in(const vision::CameraModel& camera) const {
    const TooN::Vector<2> uv = camera.project(keyframe_pose * point);
    return patch_search_warp(keyframe_pose, uv[0], uv[1], m, camera);
  }
};

void expect_identity(const PatchSearchWarp& w) {
  EXPECT_NEAR(w.warp[0], 1, 1e-3);
  EXPECT_NEAR(w.warp[1], 0, 1e-3);
  EXPECT_NEAR(w.warp[2], 0, 1e-3);
  EXPECT_NEAR(w.warp[3], 1, 1e-3);
  EXPECT_NEAR(w.determinant, 1, 2e-3);
}

TEST(PatchSearchWarp, SameViewKeepsTheLevelsAndTheIdentity) {
  for (int level : {0, 2, 4}) {
    SCOPED_TRACE(level);
    const Scene s(level);
    const PatchSearchWarp w = s.warp_in(test_camera());
    EXPECT_EQ(w.search_level, level);
    EXPECT_EQ(w.source_level, level);
    EXPECT_NEAR(w.source_x, s.m.x, 1e-9);
    EXPECT_NEAR(w.source_y, s.m.y, 1e-9);
    expect_identity(w);
  }
}

TEST(PatchSearchWarp, ZoomMovesTheSearchOrTheSourceLevel) {
  const Scene s(0);
  // Twice the focal length: the patch is twice as large, so it is searched one level up.
  const PatchSearchWarp zoom_in =
      s.warp_in(vision::CameraModel::from_intrinsics(640, 480, 1000, 1000, 319.5, 239.5, 0));
  EXPECT_EQ(zoom_in.search_level, 1);
  EXPECT_EQ(zoom_in.source_level, 0);
  expect_identity(zoom_in);
  // Half the focal length: the template comes from the key frame's level 1 instead.
  const PatchSearchWarp zoom_out =
      s.warp_in(vision::CameraModel::from_intrinsics(640, 480, 250, 250, 319.5, 239.5, 0));
  EXPECT_EQ(zoom_out.search_level, 0);
  EXPECT_EQ(zoom_out.source_level, 1);
  EXPECT_NEAR(zoom_out.source_x, (s.m.x + 0.5) / 2 - 0.5, 1e-9);
  EXPECT_NEAR(zoom_out.source_y, (s.m.y + 0.5) / 2 - 0.5, 1e-9);
  expect_identity(zoom_out);
}

TEST(PatchSearchWarp, MirroredViewHasANegativeDeterminant) {
  const Scene s(1);
  const PatchSearchWarp w =
      s.warp_in(vision::CameraModel::from_intrinsics(640, 480, -500, 500, 319.5, 239.5, 0));
  // A negative area only ever grows smaller: the source level runs to the top and the
  // determinant stays below the range any caller accepts.
  EXPECT_LT(w.determinant, 0);
  EXPECT_EQ(w.source_level, 4);
  EXPECT_NEAR(w.warp[0], -16, 1e-2);
  EXPECT_NEAR(w.warp[3], 16, 1e-2);
}

TEST(PatchSearchWarp, PointBehindTheViewIsRejected) {
  const Scene s(0);
  const TooN::SE3<double> behind =
      look_at(TooN::makeVector(0.0, 0.0, 2.0), TooN::makeVector(0.0, 0.0, 4.0));
  const PatchSearchWarp w = patch_search_warp(behind, 320, 240, s.m, test_camera());
  EXPECT_FALSE(w.determinant >= 0.25 && w.determinant <= 4.0);
}

}  // namespace
}  // namespace slam
