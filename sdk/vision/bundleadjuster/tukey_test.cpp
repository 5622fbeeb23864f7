#include "sdk/vision/bundleadjuster/tukey.h"

#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace bundleadjuster
