/*
 * Checks single refiner steps on synthetic scenes: exact matches stay put, a perturbed H
 * converges, and zero, boundary and non-finite residuals are handled. The floor and ceiling passed
 * to refine show up directly in the reported variance.
 */
#include "sdk/vision/homography_refiner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "sdk/vision/testing/homography_scenes.h"

namespace vision {
namespace {

using testing::example_homography;
using testing::make_matches;
using testing::max_difference;
using testing::normalised;

TEST(HomographyRefiner, KeepsAnExactHomographyAndReportsTheMinimumVariance) {
  std::mt19937 rng(51);
  const std::vector<PointMatch> matches = make_matches(example_homography(), 50, 0, 0, rng);
  HomographyRefiner refiner(matches);
  TooN::Matrix<3> h = example_homography();
  std::vector<bool> inliers;
  double variance = 0, condition = 0;
  // All residuals are 0, so the median is raised to the floor 0.25, and the right-hand side is
  // zero, so the step is zero.
  refiner.refine(h, &inliers, &variance, &condition, 0.25, INFINITY);
  EXPECT_LT(max_difference(h, example_homography()), 1e-12);
  EXPECT_EQ(variance, 0.25);
  EXPECT_EQ(inliers, std::vector<bool>(50, true));
  // Finite only because the eighth singular value is non-zero for 50 spread matches.
  EXPECT_GT(condition, 1);
  EXPECT_TRUE(std::isfinite(condition));
}

TEST(HomographyRefiner, ConvergesFromASmallError) {
  std::mt19937 rng(52);
  // Normalised coordinates, as the homography tracker uses them.
  const TooN::Matrix<3> truth = TooN::Data(1.02, 0.01, 0.03, -0.02, 0.98, -0.01, 0.01, -0.02, 1);
  std::vector<PointMatch> matches;
  std::uniform_real_distribution<double> u(-0.6, 0.6);
  for (int i = 0; i < 60; ++i) {
    PointMatch m;
    m.reference = TooN::makeVector(u(rng), u(rng), 1);
    const TooN::Vector<3> p = truth * m.reference;
    m.current = TooN::makeVector(p[0] / p[2], p[1] / p[2], 1);
    // The same error scale a tracked match gets with both levels of size one pixel, written with a
    // smaller pixel in these normalised units.
    m.error_scale = 1 / (std::sqrt(2.0) * 0.002);
    matches.push_back(m);
  }
  TooN::Matrix<3> h = truth;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) h[r][c] += 1e-3 * ((r * 3 + c) % 2 ? 1 : -1);
  HomographyRefiner refiner(matches);
  // H is compared after normalisation because the damped steps may change its overall scale.
  for (int step = 0; step < 40; ++step) refiner.refine(h, nullptr, nullptr, nullptr, 0, INFINITY);
  EXPECT_LT(max_difference(normalised(h), truth), 1e-9);
}

TEST(HomographyRefiner, IdenticalFramesWithZeroMinimumVarianceStayFinite) {
  // Every residual 0 and sigma2_min 0 make the cut-off 0: the weight must not be 0 / 0.
  std::mt19937 rng(53);
  const std::vector<PointMatch> matches = make_matches(TooN::Identity, 20, 0, 0, rng);
  HomographyRefiner refiner(matches);
  TooN::Matrix<3> h = TooN::Identity;
  std::vector<bool> inliers;
  double variance = -1, condition = 0;
  // The cut-off is 0, so each flag comes from the r2 == 0 && cutoff == 0 case.
  refiner.refine(h, &inliers, &variance, &condition, 0, INFINITY);
  EXPECT_EQ(max_difference(h, TooN::Identity), 0);
  EXPECT_EQ(variance, 0);
  EXPECT_EQ(inliers, std::vector<bool>(20, true));
}

TEST(HomographyRefiner, ResidualAtTheCutoffIsNotAnInlier) {
  // Under the identity, matches displaced by 1, 1, 2 and 3 pixels: the upper median is 4, so
  // with sigma2_max = 2.25 the cut-off is 9 and the 3-pixel match sits exactly on it.
  std::vector<PointMatch> matches(4);
  const double shifts[4] = {1, 1, 2, 3};
  for (int i = 0; i < 4; ++i) {
    // References (0, 0), (10, 7), (20, 28) and (30, 63): no three are collinear, and the squared
    // errors are 1, 1, 4 and 9.
    matches[i].reference = TooN::makeVector(10.0 * i, 7.0 * i * i, 1);
    matches[i].current = matches[i].reference + TooN::makeVector(shifts[i], 0, 0);
  }
  HomographyRefiner refiner(matches);
  TooN::Matrix<3> h = TooN::Identity;
  std::vector<bool> inliers;
  double variance = 0;
  refiner.refine(h, &inliers, &variance, nullptr, 0, 2.25);
  EXPECT_EQ(variance, 2.25);
  EXPECT_EQ(inliers, (std::vector<bool>{true, true, true, false}));
}

TEST(HomographyRefiner, MatchesBehindTheViewGetNoWeight) {
  // A prediction with third component 0 gives non-finite residuals; the others still refine.
  std::mt19937 rng(54);
  std::vector<PointMatch> matches = make_matches(example_homography(), 30, 0, 0, rng);
  PointMatch horizon;
  const TooN::Matrix<3> truth = example_homography();
  // The third row of truth times this reference is exactly 0; its current point keeps the default
  // (0, 0, 1).
  horizon.reference = TooN::makeVector(1, 1, -(truth[2][0] + truth[2][1]) / truth[2][2]);
  matches.push_back(horizon);
  HomographyRefiner refiner(matches);
  TooN::Matrix<3> h = truth;
  std::vector<bool> inliers;
  // A positive floor keeps the cut-off above 0, since the other 30 residuals are exactly 0.
  refiner.refine(h, &inliers, nullptr, nullptr, 0.01, INFINITY);
  EXPECT_LT(max_difference(h, truth), 1e-9);
  EXPECT_FALSE(inliers.back());
}

}  // namespace
}  // namespace vision
