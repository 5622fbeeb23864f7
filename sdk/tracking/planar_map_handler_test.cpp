// test-labels: threads
#include "sdk/tracking/planar_map_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "sdk/mapping/map.h"
#include "sdk/mapping/mapper.h"
#include "sdk/mapping/testing/mapper_fixtures.h"
#include "sdk/tracking/testing/target_scene.h"

namespace slam {
namespace {

// Turns a synthetic target picture of the given size into a pyramid, which serves as the target
// key in these tests.
std::shared_ptr<SIFT::Pyramid> picture_pyramid(int w, int h) {
  const auto pixels = testing::target_picture(w, h, 21);
  auto p = std::make_shared<SIFT::Pyramid>();
  p->set_image(vision::ImageSlice<const unsigned char>(pixels.data(), w, h));
  return p;
}

TEST(PlanarMapHandlerTest, PutsThePictureOnAPlaneAtItsPhysicalSize) {
  PlanarMapHandler handler;
  const auto target = picture_pyramid(640, 480);
  // Width 0.2 on a 640-pixel-wide picture gives e = 0.2 x 640 / 640 = 0.2, so every point should
  // lie at depth 0.2.
  const auto map = handler.map_for_target(target, 0.2, 0);
  const auto camera = handler.camera_for_target(target);
  // The focal length equals the longer side, 640, on both axes. The principal point is the centre
  // of the pixel grid, (w - 1) / 2 and (h - 1) / 2.
  EXPECT_DOUBLE_EQ(camera.fx, 640);
  EXPECT_DOUBLE_EQ(camera.fy, 640);
  EXPECT_DOUBLE_EQ(camera.cx, 319.5);
  EXPECT_DOUBLE_EQ(camera.cy, 239.5);
  // The picture's right edge, top row: (639 - 319.5) / 640 x 0.2 and (0 - 239.5) / 640 x 0.2.
  const TooN::Vector<3> edge = 0.2 * camera.unproject(TooN::makeVector(639.0, 0.0));
  EXPECT_NEAR(edge[0], 0.0998, 5e-5);
  EXPECT_NEAR(edge[1], -0.0748, 5e-5);

  ASSERT_EQ(map->keyframes.size(), 1u);
  const KeyFrame& kf = map->keyframes[0];
  EXPECT_TRUE(kf.fixed);
  EXPECT_EQ(kf.pyramid, target);
  // Needs enough corners on the textured picture to make the per-point checks below meaningful.
  ASSERT_GT(map->points.size(), 50u);
  // Each point is made together with exactly one measurement in the single key frame.
  EXPECT_EQ(kf.measurements.size(), map->points.size());
  for (const auto& p : map->points) {
    EXPECT_DOUBLE_EQ(p.position[2], 0.2);
    // The picture spans 0.2 across, so its half-width at depth 0.2 bounds |x|. The 1e-9 allows for
    // rounding.
    EXPECT_LE(std::abs(p.position[0]), 0.1 + 1e-9);
    const auto pixel = camera.project(p.position);
    // Points sit at level-0 pixel centres inside the picture, so they project within half a pixel
    // of its edge columns.
    EXPECT_GE(pixel[0], -0.5);
    EXPECT_LE(pixel[0], 639.5);
  }
}

TEST(PlanarMapHandlerTest, FirstRequestFixesTheSizeAndEveryRequestCopies) {
  PlanarMapHandler handler;
  const auto target = picture_pyramid(640, 480);
  const auto by_height = handler.map_for_target(target, 0, 0.3);
  // The first request sets the size by height: e = 0.3 x 640 / 480 = 0.4.
  EXPECT_NEAR(by_height->points[0].position[2], 0.4, 1e-12);  // 0.3 x 640 / 480
  // The width given here is ignored because the map is already cached; only a new copy comes back.
  const auto again = handler.map_for_target(target, 0.2, 0);
  EXPECT_NE(again, by_height);
  EXPECT_EQ(again->points.size(), by_height->points.size());
  EXPECT_NEAR(again->points[0].position[2], 0.4, 1e-12);

  const auto other = picture_pyramid(320, 240);
  // Building through the camera uses size 1: e = 1 x 320 / 320 = 1. The later width 0.2 therefore
  // has no effect.
  handler.camera_for_target(other);  // builds at width 1
  EXPECT_NEAR(handler.map_for_target(other, 0.2, 0)->points[0].position[2], 1.0, 1e-12);

  handler.clear();
  // After clear the target is rebuilt, so this request's width now sets e = 0.2.
  EXPECT_NEAR(handler.map_for_target(other, 0.2, 0)->points[0].position[2], 0.2, 1e-12);
  // A pyramid with no image has a zero-size level 0 and is refused before any map is made.
  EXPECT_THROW(handler.map_for_target(std::make_shared<SIFT::Pyramid>(), 0.2, 0),
               std::invalid_argument);
}

TEST(PlanarMapHandlerTest, AFlatPictureGivesAKeyFrameWithoutPoints) {
  PlanarMapHandler handler;
  // A uniform grey picture has no corners, so the build leaves a key frame with nothing measured.
  std::vector<unsigned char> grey(64 * 64, 100);
  auto p = std::make_shared<SIFT::Pyramid>();
  p->set_image(vision::ImageSlice<const unsigned char>(grey.data(), 64, 64));
  const auto map = handler.map_for_target(p, 1, 1);
  EXPECT_EQ(map->keyframes.size(), 1u);
  EXPECT_TRUE(map->points.empty());
}

// Each point of a target's map is seen by the one picture key frame only: without protection
// the mapper's first key-frame step would take them all for weak points and delete them, and
// the tracker, switching to that snapshot, would have nothing left to track.
TEST(PlanarMapHandlerTest, ThePlanarMapperKeepsEveryPointOfTheTarget) {
  testing::ScopedGlobalConfig config_scope;
  PlanarMapHandler handler;
  const auto target = picture_pyramid(320, 240);
  const auto map = handler.map_for_target(target, 0.2, 0);
  // Every point must carry the protection flag set by the handler before the mapper runs.
  ASSERT_GT(map->points.size(), 20u);
  std::vector<int> ids;
  std::size_t protected_points = 0;
  for (const auto& p : map->points) {
    protected_points += p.is_protected ? 1 : 0;
    ids.push_back(p.id);
  }
  EXPECT_EQ(protected_points, map->points.size());

  Mapper mapper;
  mapper.set_map(map, false, true);
  mapper.set_mode(kMapperModeOneKeyFrame);
  // The tracker's key frame: the picture seen again from the virtual camera, nearly head on.
  const KeyFrame& picture = map->keyframes.front();
  // A 2 mm sideways shift from the picture key frame, with the same camera and target pyramid.
  const TooN::SE3<double> pose(TooN::SO3<double>(), TooN::makeVector(0.002, 0.0, 0.0));
  const KeyFrame seen(pose, picture.camera, target, false, TooN::makeVector(0.0, 9.81, 0.0), 0.0);
  ASSERT_TRUE(mapper.add_keyframe(seen, testing::measurements_in_view(*map, seen, 200), {}, false));
  // The mapper works on its own thread, so the test polls for up to 30 seconds until a map with
  // both key frames is published.
  ASSERT_TRUE(testing::eventually(std::chrono::seconds(30), [&] {
    const auto published = mapper.published_map();
    return published && published->keyframes.size() == 2;
  }));
  const auto published = mapper.published_map();
  // Every point of the target's map must still exist in the published map and not be marked
  // deleted.
  for (int id : ids) {
    const MapPoint* p = published->point_by_id(id);
    ASSERT_NE(p, nullptr) << "point " << id;
    EXPECT_FALSE(p->deleted) << "point " << id;
  }
}

}  // namespace
}  // namespace slam
