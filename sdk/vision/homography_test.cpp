/*
 * Tests the four-point hypothesis, the weighted DLT, the refit's threshold rule and the full
 * RANSAC search on scenes from the testing helpers. In these tests make_matches takes the exact
 * count, then the outlier count, then the noise. The random search also needs srand48 seeded for
 * repeatable draws. The last test also checks that the hypothesis count comes from global_config.
 */
#include "sdk/vision/homography.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "sdk/core/config_store.h"
#include "sdk/vision/testing/homography_scenes.h"

namespace vision {
namespace {

using testing::example_homography;
using testing::make_matches;
using testing::max_difference;
using testing::normalised;

TEST(HomographyHypothesis, IsExactThroughFourMatches) {
  std::mt19937 rng(41);
  const TooN::Matrix<3> truth = example_homography();
  for (int trial = 0; trial < 20; ++trial) {
    const std::vector<PointMatch> matches = make_matches(truth, 4, 0, 0, rng);
    TooN::Matrix<3> h;
    // homography_hypothesis returns true for any input; the test checks the matrix instead.
    ASSERT_TRUE(homography_hypothesis(h, matches.data()));
    // Exact equality holds because the solution is divided by its own H[2][2].
    EXPECT_EQ(h[2][2], 1);
    EXPECT_LT(max_difference(h, truth), 1e-9) << trial;
  }
}

TEST(HomographyHypothesis, CollinearPointsGiveNoInliers) {
  std::vector<PointMatch> matches(4);
  for (int i = 0; i < 4; ++i) {
    // (0, 0), (10, 5) and (20, 10) lie on one line; only the fourth reference is moved off it.
    matches[i].reference = TooN::makeVector(10.0 * i, 5.0 * i, 1);
    matches[i].current = TooN::makeVector(10.0 * i + 1, 5.0 * i, 1);
  }
  matches[3].reference = TooN::makeVector(3, 70, 1);
  TooN::Matrix<3> h;
  homography_hypothesis(h, matches.data());
  // The errors are NaN, which fail <=, so EXPECT_FALSE is used rather than a greater-than check
  // that NaN would also fail.
  for (const PointMatch& m : matches) EXPECT_FALSE(homography_transfer_error(h, m) <= 23.96);
}

TEST(HomographyDlt, MatchesTheGeneratingHomographyUpToScale) {
  std::mt19937 rng(42);
  const TooN::Matrix<3> truth = example_homography();
  // The minimum four, one more, and an overdetermined set.
  for (int n : {4, 5, 30}) {
    std::vector<PointMatch> matches = make_matches(truth, n, 0, 0, rng);
    // Weights and error scales change the normalisation, not the exact answer.
    for (PointMatch& m : matches) {
      m.current_weight = 0.5;
      m.error_scale = 0.7;
    }
    const TooN::Matrix<3> h = homography_dlt(matches.data(), matches.data() + n);
    EXPECT_LT(max_difference(normalised(h), truth), 1e-9) << n;
  }
}

TEST(RefitHomographyInliers, CountsAMatchExactlyAtTheThreshold) {
  // Under the identity a match (0, 0) -> (4, y) has the transfer error 16 + y^2; find the y
  // that makes it exactly 23.96 in double precision.
  double y = std::sqrt(23.96 - 16);
  for (int step = 0; step < 40 && 16 + y * y != 23.96; ++step) {
    y = std::nextafter(y, 16 + y * y < 23.96 ? 10.0 : 0.0);
  }
  PointMatch boundary;
  boundary.reference = TooN::makeVector(0, 0, 1);
  boundary.current = TooN::makeVector(4, y, 1);
  ASSERT_EQ(homography_transfer_error(TooN::Identity, boundary), 23.96);
  std::mt19937 rng(43);
  std::vector<PointMatch> matches = make_matches(TooN::Identity, 6, 0, 0, rng);
  matches.push_back(boundary);
  PointMatch beyond = boundary;
  // One ulp further out makes this error just above 23.96.
  beyond.current[1] = std::nextafter(y, 10.0);
  matches.push_back(beyond);

  TooN::Matrix<3> h = TooN::Identity;
  std::vector<PointMatch> list;
  std::vector<bool> flags;
  // Six exact matches plus the boundary one make 7, so the threshold is inclusive.
  refit_homography_inliers(h, matches, list, 23.96, &flags);
  EXPECT_EQ(list.size(), 7u);
  EXPECT_TRUE(flags[6]);
  EXPECT_FALSE(flags[7]);
}

TEST(RefitHomographyInliers, FewerThanFourLeaveHUnchanged) {
  std::mt19937 rng(44);
  // Three exact matches and five outliers: only three fall within the threshold, below the four a
  // refit needs.
  const std::vector<PointMatch> matches = make_matches(example_homography(), 3, 5, 0, rng);
  TooN::Matrix<3> h = example_homography();
  std::vector<PointMatch> list;
  EXPECT_FALSE(refit_homography_inliers(h, matches, list, 23.96, nullptr));
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(max_difference(h, example_homography()), 0);
}

TEST(FindHomographyRansac, FindsTheGeneratedMatchesAmongOutliers) {
  std::mt19937 rng(45);
  // Seeds the process-wide generator that the draws use, so each run picks the same samples.
  srand48(45);
  const TooN::Matrix<3> truth = example_homography();
  for (int trial = 0; trial < 5; ++trial) {
    const std::vector<PointMatch> matches = make_matches(truth, 100, 40, 0, rng);
    bool success = false;
    std::vector<bool> inliers;
    const TooN::Matrix<3> h = find_homography_ransac(matches, success, inliers);
    EXPECT_TRUE(success);
    EXPECT_LT(max_difference(normalised(h), truth), 1e-8);
    ASSERT_EQ(inliers.size(), 140u);
    // make_matches places the 100 exact matches first and the 40 outliers after them.
    for (int i = 0; i < 140; ++i) EXPECT_EQ(inliers[i], i < 100) << i;
  }
}

TEST(FindHomographyRansac, FlagsDescribeTheReturnedHomography) {
  // With noise the refits move H away from the four-point hypothesis, and matches near the
  // threshold change sides.
  std::mt19937 rng(46);
  srand48(46);
  const std::vector<PointMatch> matches = make_matches(example_homography(), 150, 60, 3, rng);
  bool success = false;
  std::vector<bool> inliers;
  const TooN::Matrix<3> h = find_homography_ransac(matches, success, inliers);
  EXPECT_TRUE(success);
  ASSERT_EQ(inliers.size(), matches.size());
  for (size_t i = 0; i < matches.size(); ++i) {
    // The flags must be recomputed from the returned H, not copied from an earlier hypothesis.
    EXPECT_EQ(inliers[i], homography_transfer_error(h, matches[i]) <= 23.96) << i;
  }
}

TEST(FindHomographyRansac, FiveInliersAreNotEnough) {
  std::mt19937 rng(47);
  srand48(47);
  // The fit is exact, but 5 is below the 6 inliers success needs.
  const std::vector<PointMatch> matches = make_matches(example_homography(), 5, 0, 0, rng);
  bool success = true;
  std::vector<bool> inliers;
  const TooN::Matrix<3> h = find_homography_ransac(matches, success, inliers);
  EXPECT_FALSE(success);
  EXPECT_LT(max_difference(normalised(h), example_homography()), 1e-8);
}

TEST(FindHomographyRansac, DrawsWithLargeCostsAndFailsWithTooFewMatches) {
  std::mt19937 rng(48);
  srand48(48);
  std::vector<PointMatch> matches = make_matches(example_homography(), 30, 10, 0, rng);
  // e^-cost is 0 in double precision for every one of these costs.
  for (size_t i = 0; i < matches.size(); ++i) matches[i].cost = 800 + int(i % 3);
  bool success = false;
  std::vector<bool> inliers;
  find_homography_ransac(matches, success, inliers);
  EXPECT_TRUE(success);

  matches.resize(3);
  success = true;
  // With 3 matches the identity is returned and every flag is false.
  const TooN::Matrix<3> h = find_homography_ransac(matches, success, inliers);
  EXPECT_FALSE(success);
  EXPECT_EQ(max_difference(h, TooN::Identity), 0);
  EXPECT_EQ(inliers, std::vector<bool>(3, false));
}

TEST(FindHomographyRansac, ReadsTheHypothesisCountFromTheConfiguration) {
  std::mt19937 rng(49);
  srand48(49);
  const std::vector<PointMatch> matches = make_matches(example_homography(), 40, 0, 0, rng);
  bool success = false;
  std::vector<bool> inliers;
  find_homography_ransac(matches, success, inliers);
  EXPECT_TRUE(success);
  // After the first call the key reads 1000, not the fallback "none".
  EXPECT_EQ(global_config.get_string("vision.find_homography_ransac.block_size", "none"), "1000");

  ConfigStore settings;
  // Zero hypotheses leave nothing to score, so the search fails and returns the identity.
  settings.set_string("vision.find_homography_ransac.num_hypotheses", "0");
  global_config.set_override(&settings);
  const TooN::Matrix<3> h = find_homography_ransac(matches, success, inliers);
  global_config.clear_override();
  EXPECT_FALSE(success);
  EXPECT_EQ(max_difference(h, TooN::Identity), 0);
}

}  // namespace
}  // namespace vision
