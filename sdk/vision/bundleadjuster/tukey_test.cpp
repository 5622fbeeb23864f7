#include "sdk/vision/bundleadjuster/tukey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace bundleadjuster {
namespace {

TEST(TukeyTest, WeightAndObjectiveFollowTheBiweight) {
  struct Case {
    double e2, s2, weight, objective;
  };
  const Case cases[] = {
      {0.5, 1.0, 0.5, 0.145833333333},  // k = 0.5: 1/6 (1 - 1/8)
      {0.0, 1.0, 1.0, 0.0},
      {1.0, 1.0, 0.0, 1.0 / 6.0},         // at the scale: weight 0, full cost
      {2.0, 1.0, 0.0, 1.0 / 6.0},         // beyond it the cost is capped
      {0.25, 4.0, 0.9375, 0.1173502604},  // k = 15/16: 4/6 (1 - 3375/4096)
      {3.0, 0.0, 1.0, 0.0},               // zero scale: weight 1, k = 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "e2 " << c.e2 << " s2 " << c.s2);
    EXPECT_NEAR(tukey_weight(c.e2, c.s2), c.weight, 1e-9);
    EXPECT_NEAR(tukey_objective(c.e2, c.s2), c.objective, 1e-9);
  }
}

TEST(TukeyTest, SigmaTakesTheMiddleElementWithTheSmallSampleCorrection) {
  // Five errors in any order: median 9, correction 1 + 5 / 4.
  EXPECT_NEAR(tukey_sigma({25, 1, 16, 9, 4}), 1.4826 * 2.25 * 3.0 * 4.6851, 1e-9);
  // Even count: the upper middle element (index n / 2) is the median.
  EXPECT_NEAR(tukey_sigma({4, 1, 16, 9, 100, 36, 25, 49}), 1.4826 * 1.5 * 5.0 * 4.6851, 1e-9);
}

TEST(TukeyTest, SigmaOfThreeOrFewerErrorsIsFinite) {
  // 2n - 6 is 0 for three measurements; the correction is held at 1 + 5 / 1.
  EXPECT_NEAR(tukey_sigma({1, 4, 9}), 83.35355112, 1e-6);
  EXPECT_NEAR(tukey_sigma({9, 4}), 1.4826 * 6.0 * 3.0 * 4.6851, 1e-9);
  EXPECT_NEAR(tukey_sigma({4}), 1.4826 * 6.0 * 2.0 * 4.6851, 1e-9);
  EXPECT_EQ(tukey_sigma({0, 0, 0}), 0.0);
  EXPECT_EQ(tukey_sigma({}), 0.0);
}

TEST(TukeyTest, SigmaMedianMatchesAFullSortOnLargeSets) {
  // Sets large enough for the bucketed selection, with ties, zeros, values spread over many
  // octaves and values that differ in their last bits only; the reference is a full sort.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> exponent(-12.0, 6.0);
  auto expect_median_of = [](std::vector<double> values) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = values.size();
    const double correction = 1.0 + 5.0 / static_cast<double>(2 * n - 6);
    EXPECT_EQ(tukey_sigma(values), 1.4826 * correction * std::sqrt(sorted[n / 2]) * 4.6851) << n;
  };
  for (size_t n : {4u, 101u, 1000u, 20001u}) {
    std::vector<double> spread(n);
    for (double& value : spread) value = std::pow(10.0, exponent(random));
    expect_median_of(spread);

    std::vector<double> near(n);
    for (size_t i = 0; i < n; ++i) near[i] = 1.0 + static_cast<double>((i * 7919) % n) * 1e-15;
    expect_median_of(near);

    std::vector<double> ties(n, 0.0);
    for (size_t i = 0; i < n; i += 3) ties[i] = 2.5;
    expect_median_of(ties);
  }
}

}  // namespace
}  // namespace bundleadjuster
