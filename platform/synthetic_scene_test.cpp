#include "platform/synthetic_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/synthetic_sequence.h"

namespace platform {
namespace {

// Centre of the pixels brighter than the flat floor (110), each weighted by how much
// brighter, which for an anti-aliased edge is the share of the pixel the marker covers.
TooN::Vector<2> bright_centroid(const vision::Image<unsigned char>& image, int threshold) {
  double sx = 0, sy = 0, sw = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const int v = image(x, y);
      if (v <= threshold) continue;
      sx += (v - threshold) * x;
      sy += (v - threshold) * y;
      sw += v - threshold;
    }
  }
  return sw > 0 ? TooN::makeVector(sx / sw, sy / sw) : TooN::makeVector(-1.0, -1.0);
}

TEST(SceneRenderer, DrawsAMarkerWhereTheCameraModelProjectsIt) {
  const TooN::Vector<3> eye = TooN::makeVector(0.05, -0.2, 0.5);
  const TooN::SE3<double> camera_to_world(look_at(eye, TooN::makeVector(0.0, 0.0, 0.0)), eye);
  struct Case {
    double omega;
    TooN::Vector<3> marker;
  } cases[] = {
      {0.0, TooN::makeVector(0.0, 0.0, 0.0)},
      {0.0, TooN::makeVector(0.12, 0.05, 0.02)},
      {0.9, TooN::makeVector(0.0, 0.0, 0.0)},
      {0.9, TooN::makeVector(-0.15, 0.1, 0.0)},  // far off the axis, where distortion is large
  };
  for (const Case& c : cases) {
    SceneOptions options;
    options.textured = false;
    options.box_count = 0;
    options.markers = {{c.marker, 0.01}};
    const SyntheticScene scene(options);
    const vision::CameraModel camera =
        vision::CameraModel(320, 240, 1.07, 1.07 * 1.337, 0.49, 0.48, c.omega);
    const SceneRenderer renderer(scene, camera);
    vision::Image<unsigned char> image(320, 240);
    renderer.render(camera_to_world, image);

    const TooN::Vector<2> expected = camera.project(camera_to_world.inverse() * c.marker);
    const TooN::Vector<2> found = bright_centroid(image, 111);
    EXPECT_NEAR(found[0], expected[0], 0.15) << "omega " << c.omega << " marker " << c.marker;
    EXPECT_NEAR(found[1], expected[1], 0.15) << "omega " << c.omega << " marker " << c.marker;
  }
}

// A box placed by hand stands where it was put, textured, over an untextured floor: looking
// level at it, the pixels it covers vary and the floor below it is one grey.
TEST(SceneRenderer, DrawsAPlacedBoxTexturedOverAPlainFloor) {
  SceneOptions options;
  options.floor_textured = false;
  SceneOptions::BoxPlacement box;
  box.min_world = TooN::makeVector(-0.2, 1.0, 0.0);
  box.max_world = TooN::makeVector(0.2, 1.2, 0.6);
  box.texels_per_m = 200;
  options.boxes = {box};
  const SyntheticScene scene(options);
  ASSERT_EQ(scene.boxes().size(), 1u);
  const vision::CameraModel camera(160, 120, 1.07, 1.43, 0.5, 0.5, 0);
  const SceneRenderer renderer(scene, camera);
  const TooN::Vector<3> eye = TooN::makeVector(0.0, 0.0, 0.3);
  vision::Image<unsigned char> image(160, 120);
  renderer.render(TooN::SE3<double>(look_at(eye, eye + TooN::makeVector(0.0, 1.0, 0.0)), eye),
                  image);
  // The box's face spans the middle of the view; the floor fills the bottom rows.
  int lowest = 255, highest = 0;
  for (int y = 40; y < 80; ++y) {
    for (int x = 60; x < 100; ++x) {
      lowest = std::min<int>(lowest, image(x, y));
      highest = std::max<int>(highest, image(x, y));
    }
  }
  EXPECT_GT(highest - lowest, 60);
  for (int x = 0; x < 160; x += 7) EXPECT_EQ(image(x, 118), image(0, 118));
}

TEST(SceneRenderer, GivesTheSameBytesForTheSameSeedAndOthersForAnother) {
  const vision::CameraModel camera(160, 120, 1.07, 1.43, 0.5, 0.5, 0);
  const TooN::Vector<3> eye = TooN::makeVector(0.0, -0.45, 0.4);
  const TooN::SE3<double> pose(look_at(eye, TooN::makeVector(0.0, 0.0, 0.04)), eye);
  auto render = [&](std::uint32_t seed) {
    SceneOptions options;
    options.seed = seed;
    const SyntheticScene scene(options);
    vision::Image<unsigned char> image(160, 120);
    SceneRenderer(scene, camera).render(pose, image);
    return std::vector<unsigned char>(image.data, image.data + image.pixel_count());
  };
  const auto first = render(7);
  EXPECT_EQ(first, render(7));
  EXPECT_NE(first, render(8));
  // Textured: a wide spread of grey levels, not a flat picture.
  int histogram[8] = {};
  for (unsigned char v : first) ++histogram[v / 32];
  int used = 0;
  for (int h : histogram) used += h > 100;
  EXPECT_GE(used, 5);
}

TEST(SceneRenderer, SeesBoxesInFrontOfTheFloor) {
  SceneOptions options;
  options.textured = false;
  options.box_count = 1;
  const SyntheticScene scene(options);
  const SyntheticScene::Box& box = scene.boxes()[0];
  const TooN::Vector<3> top = (box.min_world + box.max_world) / 2 +
                              TooN::makeVector(0.0, 0.0, (box.max_world[2] - box.min_world[2]) / 2);
  // Looking straight down onto the middle of the box's top face: lit as a top face, brighter
  // than the flat floor around it.
  const TooN::Vector<3> eye = top + TooN::makeVector(0.0, 0.0, 0.5);
  const TooN::SE3<double> pose(look_at(eye, top), eye);
  const vision::CameraModel camera(64, 48, 1.07, 1.43, 0.5, 0.5, 0);
  vision::Image<unsigned char> image(64, 48);
  SceneRenderer(scene, camera).render(pose, image);
  EXPECT_GT(image(32, 24), image(0, 0));
}

TEST(SceneRenderer, LooksAlongTheFloorToTheHorizon) {
  // A camera 50 m up looking level (fy 68.6 px, horizon on row 23.5): the corners of row 25,
  // 1.5 and 2.5 px below the horizon, meet the floor 2.3 and 1.4 km away, where it shows its
  // mean grey; the top row sees the sky.
  const SyntheticScene scene(SceneOptions{});
  const TooN::Vector<3> eye = TooN::makeVector(0.0, -3.0, 50.0);
  const TooN::SE3<double> pose(look_at(eye, TooN::makeVector(0.0, 100.0, 50.0)), eye);
  const vision::CameraModel camera(64, 48, 1.07, 1.43, 0.5, 0.5, 0);
  vision::Image<unsigned char> image(64, 48);
  SceneRenderer(scene, camera).render(pose, image);
  const int mean = static_cast<int>(0.9f * scene.floor_texture().levels.back()[0] + 0.5f);
  EXPECT_EQ(image(32, 0), 200);  // sky
  EXPECT_NEAR(image(32, 25), mean, 1);
}

}  // namespace
}  // namespace platform
