#include "sdk/tracking/planar_object_finder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace slam {
namespace {

TEST(PlanarObjectFinderTest, RegistersTargetsInactiveAndTracksTheirActivity) {
  PlanarObjectFinder finder;
  std::istringstream descriptor("target");
  finder.add_target("_img", descriptor);
  EXPECT_NE(finder.get_target("_img"), nullptr);
  EXPECT_FALSE(finder.is_target_active("_img"));
  finder.activate_target("_img");
  EXPECT_TRUE(finder.is_target_active("_img"));
  finder.deactivate_target("_img");
  EXPECT_FALSE(finder.is_target_active("_img"));
  finder.activate_target("unknown");  // activating an unknown id registers nothing
  EXPECT_FALSE(finder.is_target_active("unknown"));
  finder.remove_target("_img");
  EXPECT_FALSE(finder.is_target_active("_img"));
}

TEST(PlanarObjectFinderTest, RefusesUnknownTargetsAndUnreadableDescriptors) {
  PlanarObjectFinder finder;
  try {
    finder.get_target("missing");
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid target_id");
  }
  std::istringstream unreadable;
  unreadable.setstate(std::ios::failbit);
  EXPECT_THROW(finder.add_target("_img", unreadable), std::runtime_error);
  EXPECT_THROW(finder.get_target("_img"), std::invalid_argument);
}

TEST(PlanarObjectFinderTest, TakingDetectionsEmptiesThem) {
  PlanarObjectFinder finder;
  const auto detections = finder.take_detections();
  ASSERT_TRUE(detections.has_value());
  EXPECT_TRUE(detections->empty());
}

}  // namespace
}  // namespace slam
