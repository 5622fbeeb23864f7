#include <TooN/so3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "sdk/core/config_store.h"
#include "sdk/mapping/mapper.h"
#include "sdk/mapping/mapper_impl.h"
#include "sdk/mapping/testing/map_builder.h"
#include "sdk/mapping/testing/map_invariants.h"
#include "sdk/mapping/testing/mapper_fixtures.h"
#include "sdk/vision/pyramid.h"
#include "sdk/vision/testing/plane_views.h"

namespace slam {
namespace {

using testing::check_invariants;
using vision::testing::TexturedPlane;

// A camera at centre looking along +z at the plane z = 2.
TooN::SE3<double> pose_at(double x, double y) {
  return TooN::SE3<double>(TooN::SO3<double>(), -TooN::makeVector(x, y, 0.0));
}

double pose_error(const TooN::SE3<double>& a, const TooN::SE3<double>& b) {
  return TooN::norm((a * b.inverse()).ln());
}

// Where the ray through a pixel of a camera meets the plane z = 2 (world).
TooN::Vector<3> on_plane(const KeyFrame& k, double x0, double y0) {
  const TooN::Vector<3> ray =
      k.pose.get_rotation().inverse() * k.camera.unproject(TooN::makeVector(x0, y0));
  const TooN::Vector<3> centre = k.camera_centre();
  return centre + ray * ((2.0 - centre[2]) / ray[2]);
}

struct RenderedPlane : ::testing::Test {
  testing::ScopedGlobalConfig config_scope;
  TexturedPlane plane{TooN::makeVector(-2.0, -2.0, 2.0), TooN::makeVector(1.0, 0.0, 0.0),
                      TooN::makeVector(0.0, 1.0, 0.0), 5};
  vision::CameraModel camera = testing::test_camera();

  KeyFrame rendered_keyframe(const TooN::SE3<double>& pose, bool fixed = false) {
    return KeyFrame(pose, camera, vision::testing::render_plane_pyramid(plane, camera, pose), fixed,
                    pose.get_rotation() * TooN::makeVector(0.0, 9.81, 0.0), 0.0);
  }

  // Two key frames and a grid of plane points measured in both.
  std::shared_ptr<Map> first_map() {
    auto map = std::make_shared<Map>();
    const int a = map->add_keyframe(rendered_keyframe(pose_at(0, 0), true));
    const int b = map->add_keyframe(rendered_keyframe(pose_at(0.1, 0)));
    for (int i = -4; i <= 4; ++i) {
      for (int j = -3; j <= 3; ++j) {
        const int p = map->add_point(MapPoint(TooN::makeVector(0.1 * i, 0.1 * j, 2.0)));
        testing::measure(*map, a, p);
        testing::measure(*map, b, p);
      }
    }
    return map;
  }
};

TEST_F(RenderedPlane, ProcessingAKeyFrameImprovesItsPoseAndPutsNewPointsOnTheSurface) {
  Mapper mapper;
  Mapper::Impl& m = mapper.impl();
  auto map = first_map();
  mapper.set_map(map, false, false);

  // The previous key frame, as the tracker hands it over.
  const TooN::SE3<double> pose_c = pose_at(0.15, 0.02);
  const KeyFrame c = rendered_keyframe(pose_c);
  mapper.add_keyframe(c, testing::measurements_in_view(*map, c, 1000), {}, false);
  m.process_keyframe();
  const int c_id = m.last_keyframe_id;
  ASSERT_GE(c_id, 0);

  // The new key frame with a slightly wrong pose, the tracker's measurements of the map
  // points and corners of c followed into it.
  // A baseline of 50 pixels of disparity: the aligner stops within 0.2 pixels, which must stay
  // well within 1% of the depth.
  const TooN::SE3<double> true_pose = pose_at(0.35, 0.03);
  const TooN::SE3<double> guess =
      TooN::SE3<double>::exp(TooN::makeVector(0.001, -0.001, 0.0005, 0.0001, -0.0001, 0.0002)) *
      true_pose;
  KeyFrame d = rendered_keyframe(true_pose);
  std::vector<Measurement> measurements = testing::measurements_in_view(*map, d, 1000);
  d.pose = guess;

  SIFT::Pyramid corners_of_c;
  corners_of_c.set_image(c.pyramid->levels[0].image);
  corners_of_c.detect_corners(SIFT::Pyramid::default_thresholds(), true);
  std::vector<Mapper::CornerPair> pairs;
  for (const SIFT::DetectedCorner& corner : corners_of_c.selected) {
    if (corner.level != 0 || pairs.size() >= 150) continue;
    const TooN::Vector<3> world = on_plane(c, corner.x, corner.y);
    const TooN::Vector<2> seen = camera.project(true_pose * world);
    if (seen[0] < 12 || seen[1] < 12 || seen[0] > 627 || seen[1] > 467) continue;
    SIFT::DetectedCorner followed = corner;
    // Off by up to a pixel, as a corner tracker leaves it; alignment refines it.
    followed.x = static_cast<float>(std::round(seen[0]) + 0.4);
    followed.y = static_cast<float>(std::round(seen[1]) - 0.3);
    pairs.emplace_back(corner, followed);
  }
  ASSERT_GT(pairs.size(), 50u);

  const std::size_t points_before = mapper.working_map()->points.size();
  mapper.add_keyframe(d, measurements, pairs, false);
  m.process_keyframe();
  Map& working = *mapper.working_map();
  const int d_id = m.last_keyframe_id;
  ASSERT_NE(d_id, c_id);
  ASSERT_GE(working.keyframe_index.at(d_id), 0);
  const KeyFrame& added = working.keyframe_by_id(d_id);

  EXPECT_LT(pose_error(added.pose, true_pose), 0.1 * pose_error(guess, true_pose));
  ASSERT_GT(working.points.size(), points_before + pairs.size() / 2);
  int off_surface = 0;
  for (const MapPoint& p : working.points) {
    const double depth = (added.pose * p.position)[2];
    if (std::abs(p.position[2] - 2.0) > 0.01 * depth) ++off_surface;
  }
  EXPECT_EQ(off_surface, 0);
  EXPECT_TRUE(check_invariants(working));
  EXPECT_EQ(m.unadjusted_keyframes.count(d_id), 1u);
  EXPECT_EQ(m.relocalizer_backlog.back(), d_id);
}

TEST_F(RenderedPlane, AKeyFrameCulledBeforeItIsIndexedIsSkipped) {
  vision::global_config.set_string("slam.mapper.min_num_keyframes", "2");
  vision::global_config.set_string("slam.mapper.min_num_keyframes_to_cull_on_excess", "5");
  Mapper mapper;
  Mapper::Impl& m = mapper.impl();
  auto map = first_map();
  mapper.set_map(map, false, false);
  for (double x : {0.12, 0.14, 0.16}) {
    const KeyFrame k = rendered_keyframe(pose_at(x, 0.0));
    mapper.add_keyframe(k, testing::measurements_in_view(*map, k, 1000), {}, false);
    m.process_keyframe();
  }
  ASSERT_EQ(m.relocalizer_backlog.size(), 3u);
  // Culling at the next key frame removes some of the waiting ones.
  const KeyFrame k = rendered_keyframe(pose_at(0.18, 0.0));
  mapper.add_keyframe(k, testing::measurements_in_view(*map, k, 1000), {}, false);
  m.process_keyframe();
  const Map& working = *mapper.working_map();
  int gone = 0;
  for (int id : m.relocalizer_backlog) gone += working.keyframe_index.at(id) < 0 ? 1 : 0;
  ASSERT_GT(gone, 0);
  m.running = true;
  while (!m.relocalizer_backlog.empty()) m.run_one_iteration();
  m.running = false;
  EXPECT_TRUE(check_invariants(*mapper.working_map()));
}

}  // namespace
}  // namespace slam
