// test-labels: gl threads
#include "tools/vexel-replay/ar_render.h"

#include <TooN/TooN.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/world/testing/region_writer.h"
#include "app/world/testing/world_fixtures.h"
#include "platform/command_line.h"
#include "sdk/core/png_codec.h"
#include "sdk/core/testing/temp_directory.h"
#include "sdk/mapping/testing/map_builder.h"

namespace replay {
namespace {

using util::testing::TempDirectory;

// The viewport is 320 x 480 pixels, and the focal length of 300 is given in those same pixels.
constexpr int kViewW = 320, kViewH = 480;
constexpr double kFocal = 300;
constexpr float kNear = 0.04f, kFar = 100;
constexpr float kScale = 5;

// One stone block in chunk (5, 5), at cell (8, 0, 8): mesh units 5632..5696 in x and z (the
// placement's offset centres the window on the origin) and 0..64 in y.
std::string write_one_block_world(const TempDirectory& dir) {
  nbt::ChunkFixture f;
  f.x_pos = 5;
  f.z_pos = 5;
  f.set_block(8, 0, 8, 1);
  RegionWriter writer;
  writer.add_chunk(5, 5, f.nbt());
  const std::string path = dir.file("r.0.0.mca");
  writer.write(path);
  return path;
}

// Builds the column-major model-view that render expects: rotation in the upper 3 x 3, translation
// in m[12..14], and bottom row 0, 0, 0, 1.
std::array<float, 16> modelview_of(const TooN::SE3<double>& pose) {
  std::array<float, 16> m{};
  const TooN::Matrix<3> r = pose.get_rotation().get_matrix();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[4 * j + i] = static_cast<float>(r(i, j));
    m[12 + i] = static_cast<float>(pose.get_translation()[i]);
  }
  m[15] = 1;
  return m;
}

// Pinhole projection onto the viewport (pixels, y down) with the principal point centred.
std::array<float, 16> projection() {
  std::array<float, 16> p{};
  // 2f/W = 600/320 = 1.875 maps the pinhole x into clip space; the negative y term makes image y
  // run downward.
  p[0] = static_cast<float>(2 * kFocal / kViewW);
  p[5] = static_cast<float>(-2 * kFocal / kViewH);
  p[10] = (kFar + kNear) / (kFar - kNear);
  // Puts the camera's z into w, so the perspective divide is by depth, as in pixel_of.
  p[11] = 1;
  p[14] = -2 * kFar * kNear / (kFar - kNear);
  return p;
}

// Pinhole with a centred principal point: a point on the optical axis lands at (160, 240).
TooN::Vector<2> pixel_of(const TooN::SE3<double>& pose, const TooN::Vector<3>& point) {
  const TooN::Vector<3> c = pose * point;
  return TooN::makeVector(kFocal * c[0] / c[2] + kViewW / 2.0, kFocal * c[1] / c[2] + kViewH / 2.0);
}

TEST(ArFrameRenderer, WorldCornersLandWhereTheGroundTruthPosePutsThem) {
  TempDirectory dir;
  RenderOutOptions o;
  o.region_path = write_one_block_world(dir);
  o.resource_dir = world_testing::resource_dir();
  o.out_dir = dir.path();
  o.every = 2;
  o.ymax = 20;
  o.world_scale = kScale;
  // The video image is 64 x 48, while the drawn surface takes the viewport size.
  ArFrameRenderer renderer(o, vexel_context{VEXEL_VIDEO_BGRA, 64, 48, kViewW, kViewH, 0, 0});
  ASSERT_EQ(renderer.width(), kViewW);

  // The block's corners in the SDK's space, through the placement as the renderer draws it.
  const std::array<float, 16> w = renderer.world_matrix();
  std::vector<TooN::Vector<3>> corners;
  for (float x : {5632.f, 5696.f})
    for (float y : {0.f, 64.f})
      for (float z : {5632.f, 5696.f}) {
        TooN::Vector<3> p;
        for (int i = 0; i < 3; ++i)
          p[i] = (w[i] * x + w[4 + i] * y + w[8 + i] * z + w[12 + i]) / 3200;
        corners.push_back(p);
      }
  // The first and last corners are opposite, (5632, 0, 5632) and (5696, 64, 5696), so their mean
  // is the block's centre.
  const TooN::Vector<3> centre = (corners.front() + corners.back()) / 2;

  // A black camera image means any pixel with colour belongs to the world.
  const std::vector<unsigned char> black(64 * 48 * 4, 0);
  const std::array<float, 16> p = projection();
  const TooN::Vector<3> eyes[] = {TooN::makeVector(0.0, 1.2, -0.5), TooN::makeVector(1.5, 1.0, 0.2),
                                  TooN::makeVector(2.0, 0.8, 2.0), TooN::makeVector(0.4, 1.5, 2.2),
                                  TooN::makeVector(0.9, 2.0, 0.3)};
  std::size_t index = 0;
  for (const TooN::Vector<3>& eye : eyes) {
    SCOPED_TRACE(index);
    // Each camera looks at the block's centre, so the block is in view from all five eyes.
    const TooN::SE3<double> pose = slam::testing::look_at(eye, centre);
    renderer.render(index++, black.data(), p.data(), modelview_of(pose).data(), 4);
    // The expected bounding box is the projection of all eight corners.
    double u0 = 1e9, u1 = -1e9, v0 = 1e9, v1 = -1e9;
    for (const TooN::Vector<3>& c : corners) {
      const TooN::Vector<2> q = pixel_of(pose, c);
      u0 = std::min(u0, q[0]), u1 = std::max(u1, q[0]);
      v0 = std::min(v0, q[1]), v1 = std::max(v1, q[1]);
    }
    const std::vector<std::uint8_t> image = renderer.image();
    int x0 = kViewW, x1 = -1, y0 = kViewH, y1 = -1;
    // image() rows are top first, matching pixel_of's downward y.
    for (int y = 0; y < kViewH; ++y)
      for (int x = 0; x < kViewW; ++x) {
        const std::uint8_t* px = &image[(static_cast<std::size_t>(y) * kViewW + x) * 4];
        if (px[0] + px[1] + px[2] == 0) continue;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    ASSERT_GE(x1, 0) << "the world is not in the frame";
    EXPECT_NEAR(x0, u0, 2);
    // x1 is the last covered pixel, while u1 is an edge coordinate, hence the + 1; the tolerance
    // is 2 pixels.
    EXPECT_NEAR(x1 + 1, u1, 2);
    EXPECT_NEAR(y0, v0, 2);
    EXPECT_NEAR(y1 + 1, v1, 2);
  }
  // Frames 0, 2 and 4 were written.
  EXPECT_EQ(renderer.frames_written(), 3u);
  int iw = 0, ih = 0, channels = 0;
  vision::read_png_file(dir.file("frame-00004.png"), iw, ih, channels);
  EXPECT_EQ(iw, kViewW);
  EXPECT_EQ(ih, kViewH);
  EXPECT_FALSE(std::filesystem::exists(dir.file("frame-00001.png")));

  // Lost tracking (the SDK's identity): the camera image alone.
  const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // index is 5 here, an odd number, so this frame is drawn but not written.
  renderer.render(index, black.data(), p.data(), identity.data(), 5);
  const std::vector<std::uint8_t> image = renderer.image();
  for (std::size_t i = 0; i < image.size(); i += 4)
    ASSERT_EQ(image[i] + image[i + 1] + image[i + 2], 0);
}

TEST(ArFrameRenderer, FloorFromTruthLandsWhereTheTrueCameraSeesTheFloor) {
  // Any map frame: the model-view of one frame, and the true pose of the same frame.
  const TooN::SE3<double> map_to_camera(TooN::SO3<double>(TooN::makeVector(0.3, -0.2, 0.1)),
                                        TooN::makeVector(0.1, 0.2, 1.5));
  const TooN::SE3<double> camera_to_truth =
      slam::testing::look_at(TooN::makeVector(0.0, -0.45, 0.4), TooN::makeVector(0.0, 0.0, 0.04))
          .inverse();
  // With 0.75 metres per unit, a truth distance of 0.75 m equals one map unit.
  const double metres_per_unit = 0.75;
  Matrix4 modelview;
  const std::array<float, 16> mv = modelview_of(map_to_camera);
  std::copy(mv.begin(), mv.end(), modelview.m);
  const std::array<float, 16> a = floor_to_map(modelview, camera_to_truth, metres_per_unit);
  // Floor point (x, up, z) is the truth's (x, -z, up).
  for (const TooN::Vector<3>& f :
       {TooN::makeVector(0.0, 0.0, 0.0), TooN::makeVector(0.2, 0.0, -0.1),
        TooN::makeVector(-0.1, 0.3, 0.05)}) {
    TooN::Vector<3> in_map;
    for (int i = 0; i < 3; ++i)
      in_map[i] = a[i] * f[0] + a[4 + i] * f[1] + a[8 + i] * f[2] + a[12 + i];
    const TooN::Vector<3> seen = map_to_camera * in_map;
    const TooN::Vector<3> truth =
        camera_to_truth.inverse() * TooN::makeVector(f[0], -f[2], f[1]) / metres_per_unit;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(seen[i], truth[i], 1e-5);
  }
}

TEST(ArFrameRenderer, OptionsParseAndBadOnesAreRefused) {
  RenderOutOptions o;
  // 22 is the highest window start accepted.
  EXPECT_TRUE(parse_render_option("--world-window", "3,22", o));
  EXPECT_EQ(o.window_x, 3);
  EXPECT_EQ(o.window_z, 22);
  EXPECT_TRUE(parse_render_option("--resources", "res", o));
  // The resolved folder gains a trailing slash.
  EXPECT_EQ(o.resource_dir, "res/");
  EXPECT_TRUE(parse_render_option("--world-scale", "0.25", o));
  EXPECT_FLOAT_EQ(o.world_scale, 0.25f);
  EXPECT_TRUE(parse_render_option("--world-floor", "truth", o));
  EXPECT_TRUE(o.floor_from_truth);
  // An unknown argument returns false rather than throwing.
  EXPECT_FALSE(parse_render_option("--frames-out", "x", o));
  for (const auto& [arg, value] :
       {std::pair{"--world-window", "3"}, std::pair{"--world-window", "23,0"},
        std::pair{"--world-scale", "0"}, std::pair{"--world-scale", "nan"},
        std::pair{"--render-every", "0"}, std::pair{"--world-ymax", "256"},
        std::pair{"--world-floor", "table"}}) {
    EXPECT_THROW(parse_render_option(arg, value, o), platform::UsageError) << arg << " " << value;
  }
  // Heights upside down are refused when the renderer is made.
  o.ymin = 30;
  o.ymax = 20;
  EXPECT_THROW(ArFrameRenderer(o, vexel_context{VEXEL_VIDEO_BGRA, 64, 48, 32, 48, 0, 0}),
               std::invalid_argument);
}

}  // namespace
}  // namespace replay
