/*
 * Checks the candidate selection functions with a test camera at the origin looking straight
 * ahead. It covers which points project_map_point keeps, how it splits coverage over the four
 * sides, and that sample_indices returns the clamped count of distinct in-range indices. For
 * select_visible_set it checks that priority entries stay first, nothing repeats, the budget and
 * per-cell quotas hold, and the caller's generator is left as it was.
 */
#include "sdk/tracking/candidate_selection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>

#include "sdk/mapping/testing/map_builder.h"

namespace slam {
namespace {

using testing::test_camera;

// A camera at the origin looking along +z (x right, y down).
ProjectionContext straight_ahead(const vision::CameraModel& camera) {
  // The identity pose makes world and camera coordinates the same, so each expected pixel is
  // simply camera.project of the world position.
  ProjectionContext c;
  c.camera = &camera;
  c.pose = TooN::SE3<double>();
  // The third row of the identity rotation, as ProjectionContext asks of the viewing axis.
  c.viewing_axis = TooN::makeVector(0.0, 0.0, 1.0);
  return c;
}

// The world point at depth 2 that projects to pixel (u, v).
TooN::Vector<3> at_pixel(double u, double v) {
  const vision::CameraModel camera = test_camera();
  // Scaling the unprojected ray keeps the point on the same line of sight, so it projects back to
  // (u, v) and lies in front of the camera.
  return 2.0 * camera.unproject(TooN::makeVector(u, v));
}

TEST(ProjectMapPoint, KeepsPointsInFrontFacingTheCameraAndInsideTheBorder) {
  const vision::CameraModel camera = test_camera();
  const ProjectionContext context = straight_ahead(camera);
  struct Case {
    const char* name;
    MapPoint point;
    bool deleted;
    bool kept;
    bool covered;
  } cases[] = {
      {"centre", MapPoint(at_pixel(320, 240)), false, true, false},
      {"deleted", MapPoint(at_pixel(4, 240)), true, false, false},
      {"behind", MapPoint(TooN::makeVector(1.0, 0.0, -2.0)), false, false, false},
      {"facing the camera", MapPoint(at_pixel(4, 240), TooN::makeVector(0.0, 0.0, -1.0)), false,
       true, true},
      {"facing away", MapPoint(at_pixel(4, 240), TooN::makeVector(0.0, 0.0, 1.0)), false, false,
       false},
      {"edge-on just past -0.18",
       MapPoint(at_pixel(4, 240), TooN::makeVector(0.0, std::sqrt(1 - 0.17 * 0.17), -0.17)), false,
       false, false},
      {"4 pixels from the left border", MapPoint(at_pixel(4, 240)), false, true, true},
      {"3.9 pixels from the left border", MapPoint(at_pixel(3.9, 240)), false, false, true},
      {"4 pixels from the bottom", MapPoint(at_pixel(320, 476)), false, true, true},
      {"3.9 pixels from the bottom", MapPoint(at_pixel(320, 476.1)), false, false, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag is set on the copy kept in the case array, just before projecting it.
    c.point.deleted = c.deleted;
    CoverageSums coverage;
    double u = -1, v = -1;
    EXPECT_EQ(project_map_point(c.point, context, coverage, u, v), c.kept);
    // Coverage counts every point in front that faces the camera, inside the image or not.
    const double total = coverage.side[0] + coverage.side[1] + coverage.side[2] + coverage.side[3];
    // The centre point is kept but covers nothing, because at (320, 240) both offsets from the
    // centre are 0 and give no weight. Deleted, behind and facing-away points add none either,
    // while points 3.9 pixels inside a border are dropped but still add coverage.
    EXPECT_EQ(total > 0, c.covered);
    if (c.kept) {
      // Only kept points write u and v, so only those are compared.
      const TooN::Vector<2> expected = camera.project(c.point.position);
      EXPECT_NEAR(u, expected[0], 1e-9);
      EXPECT_NEAR(v, expected[1], 1e-9);
    }
  }
}

TEST(ProjectMapPoint, CoverageWeightsBySideAndDistanceFromTheCentre) {
  const vision::CameraModel camera = test_camera();
  const ProjectionContext context = straight_ahead(camera);
  struct Case {
    double u, v;
    double left, top, right, bottom;
  } cases[] = {
      // du = u / 320 - 1, dv = 1 - v / 240; weight 0.2 g(|d|).
      {480, 240, 0, 0, 0.2, 0},               // du 0.5: full weight right; dv 0 adds nothing
      {80, 60, 0.2, 0.2, 0, 0},               // du -0.75, dv 0.75
      {320 + 0.15 * 320, 240, 0, 0, 0.1, 0},  // du 0.15: half weight
      {-0.1 * 320, 240, 0.2 * (3 - 2.5 * 1.1), 0, 0, 0},  // outside, still a little
      {-0.3 * 320, 240, 0, 0, 0, 0},                      // beyond 1.2: nothing
      {320, 480, 0, 0, 0, 0.2 * (3 - 2.5)},               // dv -1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.u << "," << c.v);
    CoverageSums coverage;
    double u, v;
    // The return value is ignored: points outside the image also add coverage. A negative du goes
    // to the left side and a positive one to the right; a positive dv goes to the top and a
    // negative one to the bottom. For example, u = -32 gives du = -1.1 and a left weight of 0.2 ×
    // (3 − 2.5 × 1.1) = 0.05.
    project_map_point(MapPoint(at_pixel(c.u, c.v)), context, coverage, u, v);
    EXPECT_NEAR(coverage.side[0], c.left, 1e-6);
    EXPECT_NEAR(coverage.side[1], c.top, 1e-6);
    EXPECT_NEAR(coverage.side[2], c.right, 1e-6);
    EXPECT_NEAR(coverage.side[3], c.bottom, 1e-6);
  }
}

TEST(SampleIndices, DrawsDistinctIndicesInRange) {
  TrackerRandom random(5489u);
  std::unordered_set<int> out;
  for (int n : {1, 10, 1000})
    for (int k : {-1, 0, 1, n / 2, n, n + 5}) {
      sample_indices(k, n, out, random);
      // The same set is reused across calls, so a matching size each time also shows it is emptied
      // first. For k = n + 5 it holds all n indices, and for k = -1 none.
      EXPECT_EQ(int(out.size()), std::max(0, std::min(k, n)));
      for (int i : out) {
        EXPECT_GE(i, 0);
        EXPECT_LT(i, n);
      }
    }
}

// Points fall uniformly within the 4-pixel border of a 640 x 480 image. Indices start at 1000, so
// they never clash with the priority entries 1 to 3.
std::vector<Projection> grid_of_projections(int count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(4, 636), v(4, 476);
  std::vector<Projection> out;
  for (int i = 0; i < count; ++i) out.push_back({1000 + i, u(random), v(random)});
  return out;
}

TEST(SelectVisibleSet, PriorityFirstNoDuplicatesAtMostTheBudgetAndCellQuotas) {
  const std::vector<Projection> l2 = grid_of_projections(2000, 2);
  const std::vector<Projection> l1 = {{1, 10, 10}, {2, 600, 400}, {3, 300, 300}};
  struct Case {
    int budget;
  } cases[] = {{0}, {2}, {3}, {20}, {26}, {312}, {2003}, {2500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    // 6 x 4 gives 24 cells.
    CandidateGrid grid(6, 4, 312);
    TrackerRandom random(5489u);
    // The generator is passed by value, so equality afterwards shows the caller's copy did not
    // advance.
    const TrackerRandom untouched = random;
    std::vector<Projection> out = l1;
    select_visible_set(grid, c.budget, 640, 480, l2, out, random);
    EXPECT_TRUE(random == untouched);
    // Priority entries are never trimmed. Budgets 0 and 2 still give 3 entries, and 2500 gives
    // 2003, all 2000 points plus the 3.
    const int expected = c.budget <= 3 ? 3 : std::min(c.budget, 3 + int(l2.size()));
    EXPECT_EQ(int(out.size()), expected);
    for (std::size_t i = 0; i < l1.size(); ++i) EXPECT_EQ(out[i].point_index, l1[i].point_index);
    std::set<int> seen;
    for (const Projection& p : out) EXPECT_TRUE(seen.insert(p.point_index).second);
    // Every cell holds more points than its quota, so the quota of each comes first, cells
    // in order, and random leftovers fill the rest.
    const int remaining = c.budget - 3;
    // The quota path runs only when at least one per cell remains and not everything fits. Budget
    // 312 leaves 309, a quota of 12, so out[3..290] fill each cell with 12. Budget 26 leaves 23,
    // fewer than 24 cells, and takes the random pick instead.
    if (remaining >= 24 && remaining < int(l2.size())) {
      const int quota = remaining / 24;
      std::vector<int> per_cell(24, 0);
      for (std::size_t i = 3; i < 3 + std::size_t(24 * quota); ++i)
        ++per_cell[std::size_t(int(4 * out[i].v / 480) * 6 + int(6 * out[i].u / 640))];
      for (int n : per_cell) EXPECT_EQ(n, quota);
    }
  }
}

TEST(SelectVisibleSet, SameGeneratorSameSelection) {
  const std::vector<Projection> l2 = grid_of_projections(500, 3);
  CandidateGrid grid(6, 4, 312);
  std::vector<Projection> a, b;
  select_visible_set(grid, 100, 640, 480, l2, a, TrackerRandom(7u));
  // The same grid serves both calls, so equal results also show that one selection's leftover
  // working memory does not change the next.
  select_visible_set(grid, 100, 640, 480, l2, b, TrackerRandom(7u));
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].point_index, b[i].point_index);
}

}  // namespace
}  // namespace slam
