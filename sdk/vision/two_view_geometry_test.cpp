/*
 * Tests the two-view routines. DLT triangulation is checked on known points and on parallel rays,
 * segment clipping against a 20 x 20 rectangle from a table of cases, and view_overlap for
 * identical poses and for turns about one axis.
 */
#include "sdk/vision/two_view_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vision {
namespace {

// Pinhole projection to normalised coordinates; p[2] must be nonzero.
TooN::Vector<2> project(const TooN::Vector<3>& p) {
  return TooN::makeVector(p[0] / p[2], p[1] / p[2]);
}

TEST(TriangulateDlt, RecoversKnownPointsToRounding) {
  struct Case {
    // TooN's twist order: three translation components, then three rotation components.
    TooN::Vector<6> motion;  // second_from_first as a twist
    TooN::Vector<3> point;
  };
  const Case cases[] = {
      {TooN::makeVector(-0.2, 0, 0, 0, 0, 0), TooN::makeVector(0.3, -0.1, 2.0)},
      {TooN::makeVector(0.1, 0.05, -0.02, 0.01, -0.03, 0.02), TooN::makeVector(-0.5, 0.4, 3.5)},
      {TooN::makeVector(0, 0.3, 0.1, 0.2, 0, -0.1), TooN::makeVector(0.0, 0.0, 1.0)},
  };
  for (const Case& c : cases) {
    const TooN::SE3<double> second_from_first = TooN::SE3<double>::exp(c.motion);
    TooN::Vector<3> out;
    // The first camera is the identity, so its image point is the plain projection; the second
    // sees the point moved by second_from_first.
    triangulate_dlt(out, project(c.point), project(second_from_first * c.point), second_from_first);
    EXPECT_LT(TooN::norm(out - c.point), 1e-12) << out;

    TooN::Vector<3> from_rays;
    const TooN::Vector<3> ray2 = 2.5 * (second_from_first * c.point);  // any scale of the ray
    // A negative and scaled ray1 still works, because triangulate_point divides by z and only x/z,
    // y/z remain.
    triangulate_point(from_rays, -0.5 * c.point, ray2, second_from_first);
    EXPECT_LT(TooN::norm(from_rays - c.point), 1e-12) << from_rays;
  }
}

TEST(TriangulateDlt, ParallelRaysGiveAPointAtInfinity) {
  // The second camera moved sideways, both looking along the same ray: they meet at infinity.
  const TooN::SE3<double> sideways = TooN::SE3<double>::exp(TooN::makeVector(-0.2, 0, 0, 0, 0, 0));
  TooN::Vector<3> out;
  // With a pure x-translation and no rotation, equal normalised points make the two rays parallel.
  triangulate_dlt(out, TooN::makeVector(0.1, 0.2), TooN::makeVector(0.1, 0.2), sideways);
  // Either not finite or absurdly far: a caller's depth test rejects it.
  EXPECT_TRUE(!std::isfinite(out[2]) || std::abs(out[2]) > 1e10) << out;
}

TEST(ClipSegmentToRect, ClipsOrRejects) {
  struct Case {
    const char* name;
    double ax, ay, bx, by;
    bool inside;
    double cax, cay, cbx, cby;
  };
  // Clipped ends show the rule: a start at x = -10 moves to 0, an end at 30 moves to 20, and x =
  // 20 on the edge counts as inside. "misses a corner" runs along y = x - 25, which is at -5 when
  // x = 20.
  const Case cases[] = {
      {"wholly inside", 2, 3, 15, 12, true, 2, 3, 15, 12},
      {"enters from the left", -10, 5, 10, 5, true, 0, 5, 10, 5},
      {"crosses both sides", -10, 10, 30, 10, true, 0, 10, 20, 10},
      {"diagonal through corners", -5, -5, 25, 25, true, 0, 0, 20, 20},
      {"reversed direction", 30, 5, 10, 5, true, 20, 5, 10, 5},
      {"vertical left of the rectangle", -1, 0, -1, 20, false, 0, 0, 0, 0},
      {"vertical right of the rectangle", 21, 0, 21, 20, false, 0, 0, 0, 0},
      {"horizontal below", 0, 25, 20, 25, false, 0, 0, 0, 0},
      {"misses a corner", 15, -10, 30, 5, false, 0, 0, 0, 0},
      {"on the right edge", 20, 2, 20, 8, true, 20, 2, 20, 8},
  };
  for (const Case& c : cases) {
    TooN::Vector<2> a = TooN::makeVector(c.ax, c.ay), b = TooN::makeVector(c.bx, c.by);
    ASSERT_EQ(clip_segment_to_rect(20, 20, a, b), c.inside) << c.name;
    const TooN::Vector<2> want_a =
        c.inside ? TooN::makeVector(c.cax, c.cay) : TooN::makeVector(c.ax, c.ay);
    const TooN::Vector<2> want_b =
        c.inside ? TooN::makeVector(c.cbx, c.cby) : TooN::makeVector(c.bx, c.by);
    EXPECT_LT(TooN::norm(a - want_a), 1e-12) << c.name << " a=" << a;
    EXPECT_LT(TooN::norm(b - want_b), 1e-12) << c.name << " b=" << b;
  }
}

TEST(ViewOverlap, IdenticalPosesOverlapExactlyOne) {
  const CameraModel camera = CameraModel::from_intrinsics(640, 480, 500, 500, 319.5, 239.5, 0);
  const double fov_x = camera.fov_x, fov_y = camera.fov_y;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  // Random twists up to 3 rad in every component; exact equality with 1.0 requires equal
  // directions to give an angle of exactly 0.
  for (int i = 0; i < 2000; ++i) {
    const TooN::SE3<double> pose = TooN::SE3<double>::exp(
        TooN::makeVector(angle(rng), angle(rng), angle(rng), angle(rng), angle(rng), angle(rng)));
    const double overlap = view_overlap(pose, pose, camera);
    ASSERT_FALSE(std::isnan(overlap)) << pose;
    ASSERT_EQ(overlap, 1.0) << pose;
    ASSERT_EQ(view_overlap(pose, pose, fov_x, fov_y), 1.0);
  }
}

TEST(ViewOverlap, FallsWithTheAngleAndIgnoresPositions) {
  const double fov_x = 1.0, fov_y = 0.8;
  const TooN::SE3<double> a;
  const auto about_y = [](double angle) {
    return TooN::SE3<double>::exp(TooN::makeVector(0, 0, 0, 0, angle, 0));
  };
  const auto about_x = [](double angle) {
    return TooN::SE3<double>::exp(TooN::makeVector(0, 0, 0, angle, 0, 0));
  };
  // Turning by h about the vertical axis leaves the full vertical share.
  EXPECT_NEAR(view_overlap(a, about_y(0.3), fov_x, fov_y), std::tan(0.7) / std::tan(1.0), 1e-12);
  EXPECT_NEAR(view_overlap(a, about_x(0.2), fov_x, fov_y), std::tan(0.6) / std::tan(0.8), 1e-12);
  // 1.05 exceeds fov_x = 1.0 and -0.81 exceeds fov_y = 0.8 in size, so both overlaps are clipped
  // to 0.
  EXPECT_EQ(view_overlap(a, about_y(1.05), fov_x, fov_y), 0.0);
  EXPECT_EQ(view_overlap(a, about_x(-0.81), fov_x, fov_y), 0.0);
  // The same 0.3 rad turn plus a translation of (5, -3, 2): only the rotation's third row enters
  // view_overlap, so the result matches.
  const TooN::SE3<double> moved = TooN::SE3<double>::exp(TooN::makeVector(5, -3, 2, 0, 0.3, 0));
  EXPECT_NEAR(view_overlap(a, moved, fov_x, fov_y), view_overlap(a, about_y(0.3), fov_x, fov_y),
              1e-12);
  // The camera's own angles: fov_x = 2 atan(320.5 / 500).
  const CameraModel camera = CameraModel::from_intrinsics(640, 480, 500, 500, 319.5, 239.5, 0);
  EXPECT_NEAR(view_overlap(a, about_y(0.3), camera),
              std::tan(2 * std::atan(320.5 / 500) - 0.3) / std::tan(2 * std::atan(320.5 / 500)),
              1e-12);
}

}  // namespace
}  // namespace vision
