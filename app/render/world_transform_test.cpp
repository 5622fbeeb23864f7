#include "app/render/world_transform.h"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <cmath>

namespace {

void expect_vec(const Vec3f& v, const Vec3f& expected, float tol = 1e-3f) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], expected[i], tol) << "axis " << i;
}

// Column-major matrix times the point p.
Vec3f transform_point(const std::array<float, 16>& m, const Vec3f& p) {
  Vec3f out{};
  for (int r = 0; r < 3; ++r) out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
  return out;
}

TEST(WorldTransform, TextOfDefaultAndWorldOffset) {
  EXPECT_EQ(WorldTransform().to_string(),
            "0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,1.000000,0.000000,1");
  EXPECT_EQ(WorldTransform(-5120, 0, -5120).to_string(),
            "0.000000,0.000000,0.000000,-5120.000000,0.000000,-5120.000000,1.000000,0.000000,1");
}

TEST(WorldTransform, ParseSetsFieldsUpVectorAndProgramRotation) {
  WorldTransform t;
  t.parse("1,2,3,4,5,6,0.5,90,4");
  expect_vec(t.position(), {1, 2, 3});
  expect_vec(t.offset(), {4, 5, 6});
  EXPECT_FLOAT_EQ(t.scale(), 0.5f);
  EXPECT_FLOAT_EQ(t.angle(), 90);
  expect_vec(t.up(), {0, -1, 0});
  const Mat3d u = up_axis_rotation();
  const Mat3d half_turn_x{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
  EXPECT_EQ(u, half_turn_x);
  // Round trip through the text.
  WorldTransform back;
  back.parse(t.to_string());
  EXPECT_EQ(back.to_string(), t.to_string());
  // rotation() = U x R_Y(90): world +x goes to -z under R_Y, then to +z under U.
  const Mat3d r = t.rotation();
  EXPECT_NEAR(r[2][0], 1, 1e-6);
  EXPECT_NEAR(r[1][1], -1, 1e-6);
}

TEST(WorldTransform, ParseRefusesShortOrBadTextAndKeepsNanOutOfThePosition) {
  WorldTransform t;
  t.parse("nan,0,0,0,0,0,1,0,nan");
  EXPECT_EQ(t.up_axis(), 0);
  expect_vec(t.up(), {1, 0, 0});
  EXPECT_TRUE(std::isfinite(t.position()[0]));
  EXPECT_EQ(t.position()[0], 0);
  t.parse("1,2,3,4,5,6,nan,nan,1");
  EXPECT_EQ(t.scale(), 1);
  EXPECT_EQ(t.angle(), 0);

  t.parse("7,8,9,0,0,0,1,0,1");
  EXPECT_THROW(t.parse("1,2,3,4,5,6,7,8"), std::invalid_argument);
  EXPECT_THROW(t.parse("1,,2,3,4,5,6,7,8,"), std::invalid_argument);
  EXPECT_THROW(t.parse(""), std::invalid_argument);
  EXPECT_THROW(t.parse("1,2,3,4,5,6,7,x,1"), boost::bad_lexical_cast);
  expect_vec(t.position(), {7, 8, 9});
}

TEST(WorldTransform, RotateGesture) {
  WorldTransform t;
  t.parse("0,0,0,0,0,0,1,370,1");
  t.on_rotate(0.5f, false);
  EXPECT_NEAR(t.angle(), 10 - 31.51268f, 1e-3);
  t.on_rotate(0.25f, true);
  EXPECT_NEAR(t.angle(), 10 - 15.75634f, 1e-3);
  // A new gesture starts from where the last one ended.
  const float left = t.angle();
  t.on_rotate(0.0f, false);
  EXPECT_NEAR(t.angle(), left, 1e-4);
}

TEST(WorldTransform, PinchGestureKeepsBoundsAndFloor) {
  {
    WorldTransform t;
    t.set_lower_bound(Vec3f{0, 100, 0});
    EXPECT_EQ(t.position()[1], 100);
    t.on_pinch(2, false);
    EXPECT_EQ(t.scale(), 2);
    EXPECT_GE(t.position()[1], 200);
  }
  {
    WorldTransform t;
    t.set_scale(2);
    t.set_position(0, 200, 0);
    t.set_lower_bound(Vec3f{0, 100, 0});
    t.on_pinch(0.5f, false);
    EXPECT_EQ(t.scale(), 1);
    EXPECT_EQ(t.position()[1], 100);  // stays on its floor while shrinking
    t.on_pinch(0.5f, true);
    EXPECT_EQ(t.scale(), 1);
  }
  {
    // A world at y 0 with a floor at 0 neither divides by zero nor leaves the floor.
    WorldTransform t;
    t.set_lower_bound(Vec3f{0, 0, 0});
    t.on_pinch(0.5f, false);
    EXPECT_EQ(t.position()[1], 0);
  }
}

TEST(WorldTransform, LowerBoundRaisesButNeverLowers) {
  WorldTransform t;
  t.set_upper_bound(Vec3f{10, 10, 10});
  t.set_position(50, -50, 5);
  expect_vec(t.position(), {10, -50, 5});
  t.set_lower_bound(Vec3f{20, 0, 0});
  expect_vec(t.position(), {20, 0, 5});
  t.set_lower_bound(std::nullopt);
  t.set_position(-5, -5, -5);
  expect_vec(t.position(), {-5, -5, -5});
}

TEST(WorldTransform, VerticalPanMovesAlongUp) {
  WorldTransform t;
  t.on_pan(100, 300, true, false);
  t.on_pan(100, 200, true, false);
  t.update_pan();
  expect_vec(t.position(), {0, 320, 0});
  t.on_pan(0, 0, true, true);
  t.update_pan();
  expect_vec(t.position(), {0, 320, 0});
}

TEST(WorldTransform, HorizontalPanFollowsTheFloorHit) {
  WorldTransform t;
  // A camera two units above the floor looking straight down; the touch x moves the hit.
  t.set_ray_source([](float x, float y) -> std::optional<TouchRay> {
    return TouchRay{{x / 100, 2, y / 100}, {x / 100, 1, y / 100}};
  });
  t.on_pan(0, 0, false, false);
  t.on_pan(50, 0, false, false);
  t.update_pan();
  expect_vec(t.position(), {0.5f * 3200, 0, 0});

  // A ray along the floor hits nothing: no pan starts.
  WorldTransform flat;
  flat.set_ray_source([](float, float) -> std::optional<TouchRay> {
    return TouchRay{{0, 1, 0}, {1, 1, 0}};
  });
  flat.on_pan(10, 10, false, false);
  flat.on_pan(20, 10, false, false);
  flat.update_pan();
  expect_vec(flat.position(), {0, 0, 0});
}

TEST(WorldTransform, PanWithoutTheSdkLeavesThePositionAlone) {
  WorldTransform t;  // the SDK has no instance: its conversions give no ray
  t.set_position(1, 2, 3);
  t.on_pan(10, 10, false, false);
  t.on_pan(90, 40, false, false);
  t.update_pan();
  expect_vec(t.position(), {1, 2, 3});
}

TEST(WorldTransform, MatrixTranslatesRotatesScalesAndOffsets) {
  WorldTransform t(1, 0, 0);
  t.set_position(10, 0, 0);
  t.parse("10,0,0,1,0,0,2,90,1");
  // offset (1, 0, 0), scaled to (2, 0, 0), turned 90 degrees about y to (0, 0, -2).
  expect_vec(transform_point(t.matrix(), {0, 0, 0}), {10, 0, -2});
  t.set_up_axis(2);  // +Z up: world y becomes SDK z
  expect_vec(transform_point(t.matrix(), {0, 1, 0}), {10, 2, 2});
}

}  // namespace
