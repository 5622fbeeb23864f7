/*
 * Checks the relocaliser a map owns: the memory estimate is constant, a queued search finishes
 * exactly once without a pose, and cancel drops a queued search before it can be reported.
 */
#include "sdk/tracking/relocalizer.h"

#include <gtest/gtest.h>

#include "sdk/mapping/map.h"

namespace slam {
namespace {

TEST(RelocalizerTest, ASearchFinishesOnceWithoutAPoseAndCancelDropsIt) {
  auto map = std::make_shared<Map>();
  Relocalizer& relocalizer = *map->relocalizer;
  relocalizer.add_map(*map);
  EXPECT_EQ(relocalizer.memory_size(), 536);

  // The pose starts out filled, so the later EXPECT_FALSE(pose) shows that poll_result cleared it.
  std::optional<TooN::SE3<double>> pose = TooN::SE3<double>();
  EXPECT_FALSE(relocalizer.poll_result(pose));
  relocalizer.relocalize_async(map, nullptr, TooN::makeVector(0.0, 1.0, 0.0),
                               vision::CameraModel());
  EXPECT_TRUE(relocalizer.poll_result(pose));
  EXPECT_FALSE(pose);
  // The result was taken by the previous poll, so nothing is reported again until another search
  // is queued.
  EXPECT_FALSE(relocalizer.poll_result(pose));

  relocalizer.relocalize_async(map, nullptr, TooN::makeVector(0.0, 1.0, 0.0),
                               vision::CameraModel());
  relocalizer.cancel();
  EXPECT_FALSE(relocalizer.poll_result(pose));
}

}  // namespace
}  // namespace slam
