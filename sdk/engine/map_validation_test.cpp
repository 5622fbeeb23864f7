/*
 * Tests judge_new_map on synthetic floor maps. floor_map puts key frames 3 units from the origin
 * at chosen elevations, each looking at the origin, adds points in the plane y = 0 measured from
 * every key frame, and adds a main plane through the origin with normal +y. The cases vary the
 * lowest key frame's elevation, the frame number, the tracking flag and the stability flag, then
 * check the verdict. They also check that plane detection leaves the input map untouched.
 */
#include "sdk/engine/map_validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "sdk/mapping/map.h"
#include "sdk/mapping/testing/map_builder.h"

namespace slam {
namespace {

// A floor (world y = 0, up +y as the test key frames' gravity says) with a main plane, points
// on it, and key frames 3 units from the plane's point at the given elevations (sine of the
// angle above the floor).
std::shared_ptr<Map> floor_map(const std::vector<double>& elevations, bool points_on_floor) {
  auto map = std::make_shared<Map>();
  for (std::size_t k = 0; k < elevations.size(); ++k) {
    // s is the sine of the elevation and c its cosine, so the centre lies 3 units from the origin.
    // Since the plane normal is +y, s equals the |cos| compared with 0.25: 0.17 fails, 0.3 passes,
    // and 0.25 sits on the bound, which the cases expect to pass.
    const double s = elevations[k], c = std::sqrt(1 - s * s);
    // Headings 0.3 rad apart spread the key frames around the vertical axis.
    const double heading = 0.3 * static_cast<double>(k);
    const TooN::Vector<3> centre =
        3 * TooN::makeVector(c * std::cos(heading), s, c * std::sin(heading));
    map->add_keyframe(testing::make_keyframe(testing::look_at(centre, TooN::Zeros)));
  }
  // 100 points form a 10 by 10 grid from -1 to 0.8 in steps of 0.2. 3 points are too few for plane
  // detection, per the later test.
  const int count = points_on_floor ? 100 : 3;
  for (int i = 0; i < count; ++i) {
    const double x = -1 + 0.2 * (i % 10), z = -1 + 0.2 * (i / 10);
    const int id = map->add_point(MapPoint(TooN::makeVector(x, 0.0, z)));
    // Loops over a copy of the key frames, because measure receives the map by non-const
    // reference.
    for (const KeyFrame& k : std::vector<KeyFrame>(map->keyframes))
      testing::measure(*map, k.id, id);
  }
  map->add_plane(Plane(TooN::Zeros, TooN::makeVector(0.0, 1.0, 0.0)), TooN::makeVector(1.0, 0, 0),
                 0.01, false);
  return map;
}

TEST(MapValidationTest, KeyFramesMustLookAtTheMainPlaneFromAboveInFramesSixToTwentyNine) {
  struct Case {
    double low_elevation;
    int frame;
    bool tracking_good;
    bool stable;
    NewMapVerdict expected;
  };
  const NewMapVerdict keep = NewMapVerdict::keep_checking, discard = NewMapVerdict::discard;
  // 0.17 keeps at frame 5 (before the window) and discards at frames 6 and 29. Bad tracking
  // discards inside the window. At frame 3, bad tracking discards only an unstable map.
  const Case cases[] = {
      {0.3, 6, true, false, keep},    {0.17, 6, true, true, discard},
      {0.17, 5, true, true, keep},    {0.17, 29, true, true, discard},
      {0.3, 6, false, true, discard}, {0.3, 29, true, false, keep},
      {0.3, 3, false, true, keep},    {0.3, 3, false, false, discard},
      {0.25, 10, true, true, keep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.low_elevation) + " at frame " + std::to_string(c.frame));
    const auto map = floor_map({0.6, c.low_elevation}, true);
    EXPECT_EQ(judge_new_map(*map, c.frame, c.tracking_good, c.stable, nullptr), c.expected);
  }
}

TEST(MapValidationTest, WithoutAMainPlaneTheCheckFails) {
  const auto map = floor_map({0.6, 0.5}, true);
  map->reset_planes();
  EXPECT_EQ(judge_new_map(*map, 6, true, true, nullptr), NewMapVerdict::discard);
}

TEST(MapValidationTest, FromFrameThirtyPlaneDetectionDecidesOnACopy) {
  // Seeds both C library generators so the test runs the same way each time.
  srand48(1);
  std::srand(1);
  {
    const auto map = floor_map({0.6, 0.5}, true);
    const int revision_before = map->plane_revision;
    std::shared_ptr<Map> with_planes;
    EXPECT_EQ(judge_new_map(*map, 30, true, true, &with_planes), NewMapVerdict::accept);
    ASSERT_TRUE(with_planes);
    EXPECT_NE(with_planes.get(), map.get());
    EXPECT_TRUE(with_planes->has_planes());
    // An unchanged plane_revision shows that detection ran on the copy.
    EXPECT_EQ(map->plane_revision, revision_before);  // the snapshot is left as it was
  }
  // Too few points for a plane: three key frames wait, a fourth gives up.
  for (const std::size_t keyframes : {3u, 4u}) {
    SCOPED_TRACE(keyframes);
    // Every key frame is at elevation 0.6, so the plane checks pass, and only the key frame count
    // decides.
    const auto map = floor_map(std::vector<double>(keyframes, 0.6), false);
    std::shared_ptr<Map> with_planes;
    EXPECT_EQ(judge_new_map(*map, 30, true, true, &with_planes),
              keyframes == 3 ? NewMapVerdict::keep_checking : NewMapVerdict::discard);
    EXPECT_FALSE(with_planes);
  }
}

}  // namespace
}  // namespace slam
