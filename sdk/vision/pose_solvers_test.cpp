/*
 * Checks solve_quartic on polynomials with known roots and on random ones. It tests solve_p3p and
 * the two-point solver against poses from the pose_scenes helpers, and the triangle and point-set
 * alignments on exact motions and degenerate inputs. Each randomised test seeds its own
 * std::mt19937, so every run sees the same data. Several tests pre-fill the output list to show
 * whether a solver appends or clears.
 */
#include "sdk/vision/pose_solvers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "sdk/vision/testing/pose_scenes.h"

namespace vision {
namespace {

using testing::bearing_of;
using testing::pose_distance;
using testing::random_pose;

// Same Horner form as the solver's quartic_value, which sits in an anonymous namespace and cannot
// be called here.
double quartic_at(const double c[4], double x) {
  return (((x + c[0]) * x + c[1]) * x + c[2]) * x + c[3];
}

TEST(SolveQuartic, FindsTheRealRootsOfKnownPolynomials) {
  struct Case {
    const char* name;
    double coeffs[4];
    std::vector<double> roots;  // sorted
  };
  // The four-root, x^4+1, double-root and shifted cases are symmetric about -a/4, so q = 0 and
  // they take the biquadratic path; the complex-pair and triple-root cases go through the
  // resolvent cubic.
  const Case cases[] = {
      {"four simple roots (x-1)(x-2)(x-3)(x-4)", {-10, 35, -50, 24}, {1, 2, 3, 4}},
      {"two real, two complex (x^2+1)(x-1)(x-2)", {-3, 3, -3, 2}, {1, 2}},
      {"no real root x^4+1", {0, 0, 0, 1}, {}},
      {"two double roots (x-1)^2(x-2)^2", {-6, 13, -12, 4}, {1, 1, 2, 2}},
      {"triple root (x-1)^3(x+3)", {0, -6, 8, -3}, {-3, 1, 1, 1}},
      {"shifted biquadratic (x+1)^4-5(x+1)^2+4", {4, 1, -6, 0}, {-3, -2, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double roots[4];
    const int n = solve_quartic(c.coeffs[0], c.coeffs[1], c.coeffs[2], c.coeffs[3], roots);
    // Counts must match exactly, with double roots written twice; the roots are sorted because
    // their order depends on the path taken.
    ASSERT_EQ(n, int(c.roots.size()));
    std::vector<double> found(roots, roots + n);
    std::sort(found.begin(), found.end());
    for (int i = 0; i < n; ++i) EXPECT_NEAR(found[i], c.roots[i], 1e-6);
  }
}

TEST(SolveQuartic, WritesBiquadraticRootsLargerSquareFirst) {
  double roots[4];
  // x^4 - 5x^2 + 4 has y^2 = 4 and 1, so the roots come as (-2, 2) then (-1, 1), exactly.
  ASSERT_EQ(solve_quartic(0, -5, 0, 4, roots), 4);
  EXPECT_DOUBLE_EQ(roots[0], -2);
  EXPECT_DOUBLE_EQ(roots[1], 2);
  EXPECT_DOUBLE_EQ(roots[2], -1);
  EXPECT_DOUBLE_EQ(roots[3], 1);
  // Only the larger y^2 is real: x^4 - 3x^2 - 4 = (x^2 - 4)(x^2 + 1).
  ASSERT_EQ(solve_quartic(0, -3, 0, -4, roots), 2);
  EXPECT_DOUBLE_EQ(roots[0], -2);
  EXPECT_DOUBLE_EQ(roots[1], 2);
}

TEST(SolveQuartic, RootsOfRandomQuarticsAreRoots) {
  std::mt19937 rng(7);
  // This only checks that every root found is a root; roots the solver missed are not detected.
  for (int trial = 0; trial < 500; ++trial) {
    double c[4];
    for (double& x : c) x = testing::uniform(rng, -5, 5);
    double roots[4];
    const int n = solve_quartic(c[0], c[1], c[2], c[3], roots);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(quartic_at(c, roots[i]), 0, 1e-6) << trial;
  }
}

TEST(SolveP3P, TruePoseIsAmongTheSolutionsForRandomExactPoses) {
  std::mt19937 rng(1);
  // Near-double roots of the quartic cost about half the digits: a few cases land between
  // 1e-9 and 1e-7, none further.
  int loose = 0;
  double worst = 0;
  for (int trial = 0; trial < 1000; ++trial) {
    const TooN::SE3<double> truth = random_pose(rng);
    const std::vector<TooN::Vector<3>> p = testing::points_in_view(truth, 3, rng);
    PoseList poses;
    // The middle bearing is scaled by 3 to show that only directions matter.
    const int n = solve_p3p(p[0], p[1], p[2], bearing_of(truth, p[0]), 3 * bearing_of(truth, p[1]),
                            bearing_of(truth, p[2]), poses);
    ASSERT_EQ(n, int(poses.size()));
    double best = INFINITY;
    for (const TooN::SE3<double>& pose : poses) best = std::min(best, pose_distance(pose, truth));
    // An empty solution list leaves best infinite, so that trial counts as loose and also breaks
    // the worst bound.
    if (!(best < 1e-9)) ++loose;
    if (!(best <= worst)) worst = best;
  }
  EXPECT_LE(loose, 10);
  EXPECT_LT(worst, 1e-7);
}

TEST(SolveP3P, EverySolutionPutsThePointsOnTheirBearings) {
  std::mt19937 rng(2);
  const TooN::SE3<double> truth = random_pose(rng);
  const std::vector<TooN::Vector<3>> p = testing::points_in_view(truth, 3, rng);
  // The one default pose is the identity, checked below to be left untouched.
  PoseList poses(1);  // appending keeps what is already there
  const int n = solve_p3p(p[0], p[1], p[2], bearing_of(truth, p[0]), bearing_of(truth, p[1]),
                          bearing_of(truth, p[2]), poses);
  ASSERT_GE(n, 1);
  ASSERT_EQ(poses.size(), size_t(n) + 1);
  EXPECT_EQ(pose_distance(poses[0], TooN::SE3<double>()), 0);
  for (int s = 1; s <= n; ++s) {
    for (int i = 0; i < 3; ++i) {
      // Every solution, not only the closest, must reproduce all three bearings.
      EXPECT_NEAR(TooN::norm(bearing_of(poses[s], p[i]) - bearing_of(truth, p[i])), 0, 1e-9);
    }
  }
}

// Three points on one line at z = 4, seen along their own directions; returning no pose passes,
// but any returned pose must be finite.
TEST(SolveP3P, CollinearWorldPointsGiveNoNonFinitePose) {
  const TooN::Vector<3> p1 = TooN::makeVector(0, 0, 4), p2 = TooN::makeVector(1, 0, 4),
                        p3 = TooN::makeVector(2, 0, 4);
  PoseList poses;
  solve_p3p(p1, p2, p3, TooN::unit(p1), TooN::unit(p2), TooN::unit(p3), poses);
  for (const TooN::SE3<double>& pose : poses) EXPECT_TRUE(is_finite_pose(pose));
}

TooN::Matrix<3> rotation_about_y(double theta) {
  return TooN::Data(std::cos(theta), 0, std::sin(theta), 0, 1, 0, -std::sin(theta), 0,
                    std::cos(theta));
}

TEST(SolveTwoPointPoseKnownVertical, TruePoseIsOneOfTwoForRandomExactPoses) {
  std::mt19937 rng(3);
  int misses = 0;
  for (int trial = 0; trial < 1000; ++trial) {
    const TooN::SO3<double> rc = random_pose(rng).get_rotation();
    const double theta = testing::uniform(rng, -M_PI, M_PI);
    // Building the truth as rc times a y rotation makes the known-vertical split exact.
    const TooN::SE3<double> truth(rc * TooN::SO3<double>(rotation_about_y(theta)),
                                  random_pose(rng).get_translation());
    const std::vector<TooN::Vector<3>> w = testing::points_in_view(truth, 2, rng);
    const TooN::Vector<3> c1 = truth * w[0], c2 = truth * w[1];
    // Three stale entries show that the solver clears the list before appending.
    PoseList poses(3);  // cleared first
    solve_two_point_pose_known_vertical(c1[0] / c1[2], c1[1] / c1[2], c2[0] / c2[2], c2[1] / c2[2],
                                        w[0], w[1], rc.get_matrix(), poses);
    ASSERT_EQ(poses.size(), 2u);
    double best = INFINITY;
    for (const TooN::SE3<double>& partial : poses) {
      // Composed as the header describes: rc then the partial rotation, translation unchanged.
      const TooN::SE3<double> pose(rc * partial.get_rotation(), partial.get_translation());
      // Both solutions reproject the two points.
      for (int i = 0; i < 2; ++i) {
        const TooN::Vector<3> x = pose * w[i], truth_x = truth * w[i];
        EXPECT_NEAR(x[0] / x[2], truth_x[0] / truth_x[2], 1e-9);
        EXPECT_NEAR(x[1] / x[2], truth_x[1] / truth_x[2], 1e-9);
      }
      best = std::min(best, pose_distance(pose, truth));
    }
    // A miss is a trial where neither of the two solutions is the true pose.
    if (!(best < 1e-9)) ++misses;
  }
  EXPECT_EQ(misses, 0);
}

TEST(SolveTwoPointPoseKnownVertical, PointsOnOneImageRowGiveNoPose) {
  // Both points have y = 0.1, so dy = 0 and the solver returns after clearing the two stale
  // entries.
  PoseList poses(2);
  solve_two_point_pose_known_vertical(-0.2, 0.1, 0.3, 0.1, TooN::makeVector(-1, 0.5, 4),
                                      TooN::makeVector(1.5, 0.5, 5), TooN::Identity, poses);
  EXPECT_TRUE(poses.empty());
}

TEST(PoseFromPointTriplets, RecoversTheMotionOfATriangle) {
  std::mt19937 rng(4);
  const TooN::SE3<double> motion = random_pose(rng);
  const TooN::Vector<3> p1 = TooN::makeVector(0, 0, 0), p2 = TooN::makeVector(1, 0.2, 0),
                        p3 = TooN::makeVector(0.3, 1, 0.5);
  const TooN::SE3<double> found =
      pose_from_point_triplets(p1, p2, p3, motion * p1, motion * p2, motion * p3);
  EXPECT_LT(pose_distance(found, motion), 1e-12);
  // p1 is the origin, so p1, p2 and 2 p2 lie on one line.
  EXPECT_FALSE(is_finite_pose(pose_from_point_triplets(p1, p2, 2 * p2, p1, p2, 2 * p2)));
}

TEST(AlignPointSets, RecoversRotationAndTranslationOfGeneralAndPlanarSets) {
  std::mt19937 rng(5);
  int failures = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const TooN::SE3<double> motion = random_pose(rng);
    // Odd trials, 150 of the 300, put all six world points on z = 0, the planar case.
    const bool planar = trial % 2 == 1;
    std::vector<TooN::Vector<3>> world, camera;
    for (int i = 0; i < 6; ++i) {
      world.push_back(TooN::makeVector(testing::uniform(rng, -1, 1), testing::uniform(rng, -1, 1),
                                       planar ? 0.0 : testing::uniform(rng, -1, 1)));
      camera.push_back(motion * world.back());
    }
    // Negated so that a NaN distance counts as a failure.
    if (!(pose_distance(align_point_sets(world, camera), motion) < 1e-10)) ++failures;
  }
  EXPECT_EQ(failures, 0);
}

TEST(AlignPointSets, NeverReturnsAReflection) {
  // A mirrored copy has no rigid fit; the best rotation is still a proper rotation.
  std::vector<TooN::Vector<3>> world = {TooN::makeVector(1, 0, 0), TooN::makeVector(0, 1, 0),
                                        TooN::makeVector(0, 0, 1), TooN::makeVector(0, 0, 0)};
  std::vector<TooN::Vector<3>> mirrored;
  for (const TooN::Vector<3>& p : world) mirrored.push_back(TooN::makeVector(-p[0], p[1], p[2]));
  const TooN::Matrix<3> r = align_point_sets(world, mirrored).get_rotation().get_matrix();
  // The triple product of the rows is the determinant; 1 rather than -1 means a proper rotation.
  EXPECT_NEAR(r[0] * (r[1] ^ r[2]), 1, 1e-12);
}

TEST(AlignPointSets, EmptyOrMismatchedSetsGiveNonFinitePose) {
  // Both an empty pair and a size mismatch give the failure pose.
  EXPECT_FALSE(is_finite_pose(align_point_sets({}, {})));
  EXPECT_FALSE(is_finite_pose(align_point_sets({TooN::makeVector(1, 2, 3)}, {})));
}

}  // namespace
}  // namespace vision
