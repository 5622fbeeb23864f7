#include "sdk/mapping/plane_finder.h"

#include <TooN/so3.h>
#include <gtest/gtest.h>

#include "sdk/mapping/map.h"

namespace slam {
namespace {

TEST(MapPlaneTest, PoseFromAxesIsARotationWithTheNormalAsSecondColumn) {
  MapPlane plane;
  plane.point = TooN::makeVector(1.0, 2.0, 3.0);
  plane.normal = TooN::unit(TooN::makeVector(0.0, 1.0, 0.1));
  plane.x_axis = TooN::makeVector(1.0, 0.5, 0.0);  // not yet in the plane
  plane.update_pose();
  const TooN::Matrix<3> r = plane.pose.get_rotation().get_matrix();
  const TooN::Matrix<3> identity = TooN::Identity;
  EXPECT_NEAR(TooN::norm_fro(r * r.T() - identity), 0, 1e-12);
  EXPECT_NEAR(TooN::norm(r.T()[1] - TooN::unit(TooN::makeVector(0.0, 1.0, 0.1))), 0, 1e-12);
  EXPECT_NEAR(plane.x_axis * plane.normal, 0, 1e-12);
  EXPECT_GT(plane.x_axis[0], 0.9);
  EXPECT_EQ(plane.pose.get_translation(), plane.point);

  MapPlane copy;
  copy.set_from_pose(plane.pose);
  EXPECT_NEAR(TooN::norm(copy.normal - plane.normal), 0, 1e-12);
  EXPECT_NEAR(TooN::norm(copy.x_axis - plane.x_axis), 0, 1e-12);
  EXPECT_EQ(copy.point, plane.point);
}

TEST(PlaneTest, UpdateKeepsTheNormalsSideAndProjectsThePoint) {
  Plane plane(TooN::makeVector(1.0, 0.0, 5.0), TooN::makeVector(0.0, 1.0, 0.0));
  plane.update_from(Plane(TooN::makeVector(0.0, 2.0, 0.0), TooN::makeVector(0.0, -1.0, 0.0)));
  EXPECT_EQ(plane.normal, TooN::makeVector(0.0, 1.0, 0.0));
  EXPECT_EQ(plane.point, TooN::makeVector(1.0, 2.0, 5.0));
}

TEST(PlaneFinderTest, AddedPlaneTakesNearbyPointsThatBelongToNoPlane) {
  Map map;
  for (double y : {0.0, 0.04, -0.05, 0.06, 1.0})
    map.add_point(MapPoint(TooN::makeVector(0.3, y, 0.1)));
  map.plane_finder.add_plane(Plane(TooN::Zeros, TooN::makeVector(0.0, 1.0, 0.0)),
                             TooN::makeVector(1.0, 0.0, 0.0), 0.05, false);
  ASSERT_EQ(map.planes.size(), 1u);
  EXPECT_EQ(map.planes[0].assigned_points, (std::vector<int>{0, 1, 2}));
  map.plane_finder.add_plane(
      Plane(TooN::makeVector(0.0, 0.05, 0.0), TooN::makeVector(0.0, 1.0, 0.0)),
      TooN::makeVector(1.0, 0.0, 0.0), 0.05, true);
  EXPECT_EQ(map.planes[1].assigned_points, (std::vector<int>{3}));
  EXPECT_TRUE(map.planes[1].locked);
  EXPECT_EQ(map.plane_finder.plane_assignment, (std::vector<int>{1, 1, 1, 1, 0}));
}

TEST(PlaneFinderTest, ASinglePlaneReplacesAllAndHoldsNoPoints) {
  Map map;
  map.add_point(MapPoint(TooN::Zeros));
  map.plane_finder.add_plane(Plane(TooN::Zeros, TooN::makeVector(0.0, 1.0, 0.0)),
                             TooN::makeVector(1.0, 0.0, 0.0), 0.05, false);
  const TooN::SE3<double> pose(TooN::SO3<double>(TooN::makeVector(0.3, 0.0, 0.0)),
                               TooN::makeVector(0.0, -1.0, 2.0));
  map.plane_finder.set_single_plane(pose);
  ASSERT_EQ(map.planes.size(), 1u);
  EXPECT_TRUE(map.planes[0].locked);
  EXPECT_TRUE(map.planes[0].assigned_points.empty());
  EXPECT_TRUE(map.plane_finder.plane_assignment.empty());
  EXPECT_EQ(map.planes[0].point, pose.get_translation());
  map.plane_finder.clear();
  EXPECT_TRUE(map.planes.empty());
}

TEST(PlaneFinderTest, DetectionKeepsPlanesAndMarksTheirLivePoints) {
  Map map;
  for (int i = 0; i < 4; ++i) map.add_point(MapPoint(TooN::makeVector(0.1 * i, 0.0, 0.0)));
  map.plane_finder.add_plane(Plane(TooN::Zeros, TooN::makeVector(0.0, 1.0, 0.0)),
                             TooN::makeVector(1.0, 0.0, 0.0), 0.05, false);
  map.points[1].deleted = true;
  map.remove_deleted_points();
  map.plane_finder.detect(TooN::makeVector(0.0, -1.0, 0.0), 0);
  EXPECT_EQ(map.planes[0].assigned_points, (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(map.plane_finder.plane_assignment, (std::vector<int>{1, 0, 1, 1}));
  ASSERT_EQ(map.point_normals.size(), 3u);
  for (const auto& n : map.point_normals) {
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, TooN::makeVector(0.0, 1.0, 0.0));
  }
}

}  // namespace
}  // namespace slam
