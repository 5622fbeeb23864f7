#include "sdk/mapping/relocalizer.h"

#include <gtest/gtest.h>

namespace slam {
namespace {

TEST(RelocalizerTest, ReportsEachFinishedSearchOnceAndForgetsCancelledOnes) {
  Relocalizer relocalizer;
  std::optional<TooN::SE3<double>> pose = TooN::SE3<double>();
  EXPECT_FALSE(relocalizer.poll_result(pose));  // nothing queued
  EXPECT_TRUE(pose.has_value());                // untouched while nothing is reported

  relocalizer.relocalize_async(nullptr, nullptr, TooN::makeVector(0.0, -1.0, 0.0),
                               vision::CameraModel());
  EXPECT_TRUE(relocalizer.poll_result(pose));
  EXPECT_FALSE(pose.has_value());
  EXPECT_FALSE(relocalizer.poll_result(pose));  // the result was cleared

  relocalizer.relocalize_async(nullptr, nullptr, TooN::makeVector(0.0, -1.0, 0.0),
                               vision::CameraModel());
  relocalizer.cancel();
  EXPECT_FALSE(relocalizer.poll_result(pose));
  EXPECT_EQ(relocalizer.memory_size(), 536);
}

}  // namespace
}  // namespace slam
