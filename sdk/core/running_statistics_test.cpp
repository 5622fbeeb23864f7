/*
 * Checks the statistics against a worked example, after a reset and with NaN samples, and that the
 * media clock never goes back and can be replaced for one scope.
 */
#include "sdk/core/running_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sdk/core/media_time.h"

namespace vision {
namespace {

TEST(RunningStatistics, MatchesTextbookExample) {
  RunningStatistics s;
  // Deviations from the mean 5 square to 9, 1, 1, 1, 0, 0, 4 and 16, so m2 is 32 and the deviation
  // sqrt(32 / 8) is 2.
  for (double x : {2, 4, 4, 4, 5, 5, 7, 9}) s.add(x);
  EXPECT_EQ(s.count, 8);
  EXPECT_DOUBLE_EQ(s.mean, 5);
  EXPECT_DOUBLE_EQ(s.m2, 32);
  EXPECT_DOUBLE_EQ(s.standard_deviation(), 2);
  EXPECT_EQ(s.min, 2);
  EXPECT_EQ(s.max, 9);
}

TEST(RunningStatistics, EmptyHasCrossedBoundsAndNoDeviation) {
  RunningStatistics s;
  s.add(3);
  s.reset();
  // After reset min is +infinity and max is -infinity, and the deviation is sqrt(0 / 0).
  EXPECT_GT(s.min, s.max);
  EXPECT_TRUE(std::isnan(s.standard_deviation()));
}

TEST(RunningStatistics, NanSampleNeverBecomesMinOrMax) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (bool nan_first : {true, false}) {
    RunningStatistics s;
    if (nan_first) s.add(nan);
    s.add(1);
    s.add(-4);
    if (!nan_first) s.add(nan);
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(s.min, -4) << nan_first;
    EXPECT_EQ(s.max, 1) << nan_first;
    EXPECT_TRUE(std::isnan(s.mean));
  }
}

TEST(MediaTime, IsMonotonicAndReplaceable) {
  const double a = current_media_time();
  const double b = current_media_time();
  EXPECT_LE(a, b);
  {
    ScopedMediaClock fake([] { return 42.5; });
    EXPECT_EQ(current_media_time(), 42.5);
  }
  EXPECT_GE(current_media_time(), b);
}

}  // namespace
}  // namespace vision
