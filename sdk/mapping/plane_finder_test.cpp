/*
 * Checks plane geometry and the finder through a Map: pose building and reading, update_from's
 * side and projection, add_plane's claiming rules, set_single_plane and clear, fit_plane and
 * RANSAC on flat and degenerate sets, and full detection passes on noisy grids seen by three
 * cameras. The scene fixture seeds its own noise generator and measures each point in every key
 * frame, so every point has a view direction and each run sees the same positions.
 */
#include "sdk/mapping/plane_finder.h"

#include <TooN/so3.h>
#include <gtest/gtest.h>

#include <random>

#include "sdk/mapping/map.h"
#include "sdk/mapping/testing/map_builder.h"
#include "sdk/mapping/testing/map_invariants.h"

namespace slam {
namespace {

TEST(MapPlaneTest, PoseFromAxesIsARotationWithTheNormalAsSecondColumn) {
  MapPlane plane;
  plane.point = TooN::makeVector(1.0, 2.0, 3.0);
  plane.normal = TooN::unit(TooN::makeVector(0.0, 1.0, 0.1));
  plane.x_axis = TooN::makeVector(1.0, 0.5, 0.0);  // not yet in the plane
  // update_pose must project the hint (1, 0.5, 0) off the tilted normal and build an exact
  // rotation.
  plane.update_pose();
  const TooN::Matrix<3> r = plane.pose.get_rotation().get_matrix();
  const TooN::Matrix<3> identity = TooN::Identity;
  EXPECT_NEAR(TooN::norm_fro(r * r.T() - identity), 0, 1e-12);
  EXPECT_NEAR(TooN::norm(r.T()[1] - TooN::unit(TooN::makeVector(0.0, 1.0, 0.1))), 0, 1e-12);
  EXPECT_NEAR(plane.x_axis * plane.normal, 0, 1e-12);
  EXPECT_GT(plane.x_axis[0], 0.9);
  EXPECT_EQ(plane.pose.get_translation(), plane.point);

  MapPlane copy;
  // Round trip: set_from_pose reads back the columns update_pose wrote.
  copy.set_from_pose(plane.pose);
  EXPECT_NEAR(TooN::norm(copy.normal - plane.normal), 0, 1e-12);
  EXPECT_NEAR(TooN::norm(copy.x_axis - plane.x_axis), 0, 1e-12);
  EXPECT_EQ(copy.point, plane.point);
}

TEST(PlaneTest, UpdateKeepsTheNormalsSideAndProjectsThePoint) {
  Plane plane(TooN::makeVector(1.0, 0.0, 5.0), TooN::makeVector(0.0, 1.0, 0.0));
  // The fit's normal −y is flipped to +y, and the signed distance 2 along +y changes only the
  // point's y.
  plane.update_from(Plane(TooN::makeVector(0.0, 2.0, 0.0), TooN::makeVector(0.0, -1.0, 0.0)));
  EXPECT_EQ(plane.normal, TooN::makeVector(0.0, 1.0, 0.0));
  EXPECT_EQ(plane.point, TooN::makeVector(1.0, 2.0, 5.0));
}

TEST(PlaneFinderTest, AddedPlaneTakesNearbyPointsThatBelongToNoPlane) {
  Map map;
  for (double y : {0.0, 0.04, -0.05, 0.06, 1.0})
    map.add_point(MapPoint(TooN::makeVector(0.3, y, 0.1)));
  // Ids 0, 1 and 2 lie within 0.05 (inclusive, so y = −0.05 counts); ids 3 and 4 are 0.06 and 1.0
  // away.
  map.plane_finder.add_plane(Plane(TooN::Zeros, TooN::makeVector(0.0, 1.0, 0.0)),
                             TooN::makeVector(1.0, 0.0, 0.0), 0.05, false);
  ASSERT_EQ(map.planes.size(), 1u);
  EXPECT_EQ(map.planes[0].assigned_points, (std::vector<int>{0, 1, 2}));
  // This plane at y = 0.05 reaches ids 0, 1 and 3, but 0 and 1 are already marked, so only id 3
  // (0.01 away) joins.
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
  // Replaces the unlocked plane and empties the assignment table although its point had been
  // claimed.
  map.plane_finder.set_single_plane(pose);
  ASSERT_EQ(map.planes.size(), 1u);
  EXPECT_TRUE(map.planes[0].locked);
  EXPECT_TRUE(map.planes[0].assigned_points.empty());
  EXPECT_TRUE(map.plane_finder.plane_assignment.empty());
  EXPECT_EQ(map.planes[0].point, pose.get_translation());
  map.plane_finder.clear();
  EXPECT_TRUE(map.planes.empty());
}

TEST(PlaneFinderTest, AddPlaneAfterAResetOnAFreshMapStaysInsideItsTables) {
  Map map;
  for (int i = 0; i < 5; ++i) map.add_point(MapPoint(TooN::makeVector(0.1 * i, 0.0, 0.0)));
  // add_plane sizes the assignment table from the id table itself before marking.
  map.reset_planes();
  map.add_plane(Plane(TooN::Zeros, TooN::makeVector(0.0, 1.0, 0.0)),
                TooN::makeVector(1.0, 0.0, 0.0), 0.05, true);
  EXPECT_EQ(map.plane_finder.plane_assignment, (std::vector<int>(5, 1)));
  map.add_point(MapPoint(TooN::makeVector(0.0, 0.01, 0.0)));
  // The table grows from 5 to 6 entries keeping the first five marks, so only the new id 5, 0.01
  // off the plane, is claimed.
  map.add_plane(Plane(TooN::Zeros, TooN::makeVector(0.0, 1.0, 0.0)),
                TooN::makeVector(1.0, 0.0, 0.0), 0.05, false);
  EXPECT_EQ(map.planes[1].assigned_points, (std::vector<int>{5}));
}

TEST(PlaneFitTest, FitsTheLeastScatterNormalAndRansacRefusesCollinearPoints) {
  std::vector<TooN::Vector<3>> positions;
  for (int i = 0; i < 30; ++i) {
    // A 6 x 5 grid in x and z with y in {0, 0.002, 0.004}: flat to within 4 mm, so the normal is
    // ±y.
    positions.push_back(TooN::makeVector(0.1 * (i % 6), 0.002 * ((i * 7) % 3), 0.1 * (i / 6)));
  }
  const Plane fitted = fit_plane(positions);
  EXPECT_NEAR(std::abs(fitted.normal[1]), 1.0, 1e-3);
  std::mt19937 random(1);
  const auto found = find_plane_ransac(positions, 0.05, 20, random);
  ASSERT_TRUE(found);
  EXPECT_NEAR(std::abs(found->normal[1]), 1.0, 1e-3);

  std::vector<TooN::Vector<3>> line;
  // Every triple of these points is collinear, so every RANSAC round fails the cross-product test.
  for (int i = 0; i < 30; ++i) line.push_back(TooN::makeVector(0.1 * i, 0.2 * i, 0.0));
  line.push_back(line[3]);  // repeated samples too
  EXPECT_FALSE(find_plane_ransac(line, 0.05, 20, random));
  EXPECT_FALSE(find_plane_ransac(positions, 0.05, 31, random));  // fewer than the support
}

// Points on planes seen by three cameras above the floor y = 0, world up +y.
class PlaneScene : public ::testing::Test {
 protected:
  // Three cameras at x = −1, 0, 1, 2 m back, all looking at the origin.
  void SetUp() override { add_cameras(2.0); }
  void add_cameras(double height) {
    for (double x : {-1.0, 0.0, 1.0}) {
      keyframes.push_back(map.add_keyframe(testing::make_keyframe(
          testing::look_at(TooN::makeVector(x, height, -2.0), TooN::Zeros))));
    }
  }
  int add_point(const TooN::Vector<3>& position) {
    const int id = map.add_point(MapPoint(position));
    // Measured in every key frame, so the point's view direction points towards the cameras.
    for (int k : keyframes) testing::measure(map, k, id);
    return id;
  }
  // An n x n grid of spacing 0.1 spanned by u and v around centre, with noise below 5 mm
  // along the normal.
  void add_grid(int n, const TooN::Vector<3>& centre, const TooN::Vector<3>& u,
                const TooN::Vector<3>& v) {
    std::uniform_real_distribution<double> noise(-0.005, 0.005);
    const TooN::Vector<3> normal = TooN::unit(u ^ v);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        // Noise comes from the fixture's seeded generator, so positions repeat across runs.
        add_point(centre + 0.1 * (i - (n - 1) / 2.0) * u + 0.1 * (j - (n - 1) / 2.0) * v +
                  noise(random) * normal);
      }
    }
  }
  // Down is −y, matching the scenes' up +y.
  void detect() { map.plane_finder.detect(TooN::makeVector(0.0, -1.0, 0.0), 0); }
  int assigned_count() const {
    int count = 0;
    for (int a : map.plane_finder.plane_assignment) count += a;
    return count;
  }
  Map map;
  std::vector<int> keyframes;
  std::mt19937 random{3};
  const TooN::Vector<3> x = TooN::makeVector(1.0, 0.0, 0.0);
  const TooN::Vector<3> y = TooN::makeVector(0.0, 1.0, 0.0);
  const TooN::Vector<3> z = TooN::makeVector(0.0, 0.0, 1.0);
};

TEST_F(PlaneScene, TwentyFiveFloorPointsGiveOnePlaneFacingTheCameras) {
  add_grid(5, TooN::Zeros, x, z);
  detect();
  // 25 points exceed the first-plane threshold of 20; compaction may drop outer grid points, but
  // fewer than 20 left would have given no plane.
  ASSERT_EQ(map.planes.size(), 1u);
  const MapPlane& plane = map.planes[0];
  // The normal is turned towards the cameras above.
  EXPECT_GT(plane.normal[1], 0.99);
  EXPECT_NEAR(plane.point[1], 0.0, 0.005);
  EXPECT_GE(plane.assigned_points.size(), 20u);
  EXPECT_EQ(assigned_count(), static_cast<int>(plane.assigned_points.size()));
  // The floor's x axis: down is parallel to the normal, so the world x axis.
  EXPECT_GT(plane.x_axis[0], 0.99);
  EXPECT_EQ(map.point_normals.size(), map.points.size());
  for (int id : plane.assigned_points) {
    ASSERT_TRUE(map.point_normals[map.point_index[id]]);
    EXPECT_EQ(*map.point_normals[map.point_index[id]], plane.normal);
  }
  const TooN::Matrix<3> r = plane.pose.get_rotation().get_matrix();
  EXPECT_NEAR(TooN::norm(r.T()[1] - plane.normal), 0, 1e-12);
  EXPECT_TRUE(testing::check_invariants(map));
}

TEST_F(PlaneScene, CamerasBelowTurnTheNormalDown) {
  keyframes.clear();
  // Cameras 2 m below the floor: the summed view directions point down, so the normal becomes −y.
  add_cameras(-2.0);
  add_grid(5, TooN::Zeros, x, z);
  detect();
  ASSERT_EQ(map.planes.size(), 1u);
  EXPECT_LT(map.planes[0].normal[1], -0.99);
}

TEST_F(PlaneScene, TwentyPointsGiveNoPlane) {
  // Exactly 20 points are not more than the first-plane threshold, so detection never starts.
  for (int i = 0; i < 20; ++i) add_point(TooN::makeVector(0.1 * (i % 5), 0.0, 0.1 * (i / 5)));
  detect();
  EXPECT_TRUE(map.planes.empty());
  EXPECT_EQ(assigned_count(), 0);
}

TEST_F(PlaneScene, LaterPlanesAreKeptOnlyWhenLevelOrUpright) {
  struct Case {
    const char* name;
    TooN::Vector<3> u, v;
    std::size_t planes;
  };
  const double c = std::sqrt(0.5);
  const Case cases[] = {
      {"wall", y, z, 2},
      {"45 degrees", TooN::makeVector(c, c, 0.0), z, 1},
      {"shelf", x, z, 2},
  };
  // The 100-point floor is found first and the 64-point grid exceeds the later threshold of 40. A
  // wall normal ±x gives |cos| 0 and a shelf ±y gives 1, both outside the tilt band; the 45-degree
  // normal gives about 0.71 and is dropped.
  for (const Case& test : cases) {
    map = Map();
    keyframes.clear();
    add_cameras(2.0);
    add_grid(10, TooN::Zeros, x, z);
    add_grid(8, TooN::makeVector(3.0, 1.0, 0.0), test.u, test.v);
    detect();
    EXPECT_EQ(map.planes.size(), test.planes) << test.name;
    ASSERT_FALSE(map.planes.empty()) << test.name;
    EXPECT_GT(map.planes[0].normal[1], 0.99) << test.name;  // the floor stays first
    int expected = 0;
    for (const MapPlane& plane : map.planes) expected += plane.assigned_points.size();
    EXPECT_EQ(assigned_count(), expected) << test.name;
  }
}

TEST_F(PlaneScene, TheFirstPlaneStaysWhateverItsTilt) {
  // 36 points tilted 45 degrees: the tilt tests skip the first plane both when it is found and
  // when it is refitted.
  add_grid(6, TooN::Zeros, TooN::makeVector(std::sqrt(0.5), std::sqrt(0.5), 0.0), z);
  detect();
  ASSERT_EQ(map.planes.size(), 1u);
  // The second pass refits the plane at list position 0, which the refit tilt test exempts.
  detect();
  EXPECT_EQ(map.planes.size(), 1u);
}

TEST_F(PlaneScene, AnExistingPlaneNeedsTenPointsOnRefit) {
  // Integer points all 5 from the plane's point: every one is equally compact.
  const double ring[10][2] = {{5, 0},  {-5, 0}, {0, 5},   {0, -5}, {3, 4},
                              {-3, 4}, {3, -4}, {-3, -4}, {4, 3},  {-4, 3}};
  // update_from moves the plane point only along the normal, so it stays at the origin, the ring's
  // centre, though the ring's centroid is off it; keep_compact then keeps every point and the
  // count alone decides: 9 is below min_refit_points, 10 is not. Either count is too few for a new
  // plane.
  for (std::size_t count : {9u, 10u}) {
    map = Map();
    keyframes.clear();
    add_cameras(8.0);
    for (std::size_t i = 0; i < count; ++i)
      add_point(TooN::makeVector(ring[i][0], 0.0, ring[i][1]));
    // add_plane claims every ring point, since all lie exactly at y = 0.
    map.plane_finder.add_plane(Plane(TooN::Zeros, y), x, 0.05, false);
    detect();
    EXPECT_EQ(map.planes.size(), count == 10u ? 1u : 0u) << count;
    EXPECT_EQ(assigned_count(), count == 10u ? 10 : 0) << count;
  }
}

TEST_F(PlaneScene, ALaterPlaneThatTiltsOnRefitIsRemoved) {
  add_grid(5, TooN::Zeros, x, z);
  add_grid(5, TooN::makeVector(3.0, 1.0, 0.0), TooN::makeVector(0.0, 1.0, 0.0), z);
  // The wall (normal x, x axis z) is added second, at list position 1, so the refit tilt test
  // applies to it.
  map.plane_finder.add_plane(Plane(TooN::Zeros, y), x, 0.05, false);
  map.plane_finder.add_plane(Plane(TooN::makeVector(3.0, 1.0, 0.0), x), z, 0.05, false);
  ASSERT_EQ(map.planes.size(), 2u);
  detect();
  EXPECT_EQ(map.planes.size(), 2u);
  // Tilt the wall's points by 20 degrees about z.
  const double a = 20 * M_PI / 180;
  // The rotation turns the wall's normal to (cos 20°, sin 20°, 0); |cos| with down is sin 20° ≈
  // 0.34, inside the refit band, so the wall is removed and its 25 points are too few for a new
  // plane.
  for (MapPoint& p : map.points) {
    if (p.position[0] < 2) continue;
    const TooN::Vector<3> d = p.position - TooN::makeVector(3.0, 1.0, 0.0);
    p.position = TooN::makeVector(3.0 + std::cos(a) * d[0] - std::sin(a) * d[1],
                                  1.0 + std::sin(a) * d[0] + std::cos(a) * d[1], d[2]);
  }
  detect();
  ASSERT_EQ(map.planes.size(), 1u);
  EXPECT_GT(map.planes[0].normal[1], 0.99);
}

TEST_F(PlaneScene, TheLockedSinglePlaneIsLeftWhereThePosePutIt) {
  add_grid(5, TooN::makeVector(0.0, 0.3, 0.0), x, z);  // 25 points: too few beside a plane
  const TooN::SE3<double> pose(TooN::SO3<double>(TooN::makeVector(0.1, 0.0, 0.0)),
                               TooN::makeVector(0.0, -0.2, 1.0));
  map.plane_finder.set_single_plane(pose);
  // The locked plane holds no points, so the refit leaves it and its pose untouched; with a plane
  // present the threshold is 40 and 25 points are too few.
  detect();
  ASSERT_EQ(map.planes.size(), 1u);
  EXPECT_TRUE(map.planes[0].locked);
  EXPECT_TRUE(map.planes[0].assigned_points.empty());
  EXPECT_EQ(map.planes[0].pose.ln(), pose.ln());
  EXPECT_EQ(assigned_count(), 0);
  add_grid(8, TooN::makeVector(0.0, 0.3, 0.0), x, z);  // now more than 40 remain
  // 89 unclaimed points now exceed 40, so a new plane is added while the locked plane's pose stays
  // exact.
  detect();
  EXPECT_EQ(map.planes.size(), 2u);
  EXPECT_EQ(map.planes[0].pose.ln(), pose.ln());
}

}  // namespace
}  // namespace slam
