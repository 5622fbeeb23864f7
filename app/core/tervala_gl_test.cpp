// test-labels: gl threads
// The application object on a real GL context and the real SDK: first-frame initialisation,
// then the frame loop as the shell runs it on synthetic camera frames, until the SDK has
// built a map that the application object draws from.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/core/download_placed_world_task.h"
#include "app/core/tervala.h"
#include "app/core/testing/camera_frames.h"
#include "app/render/testing/top_down_view.h"
#include "app/world/testing/world_fixtures.h"
#include "platform/gl_context.h"
#include "platform/testing/recording_shell.h"
#include "sdk/core/png_writer.h"
#include "sdk/core/testing/temp_directory.h"
#include "sdk/engine/vexel.h"

namespace {

constexpr int kViewportWidth = 320, kViewportHeight = 480;

class TervalaGlTest : public ::testing::Test {
 protected:
  TervalaGlTest()
      : context(kViewportWidth, kViewportHeight),
        app(&shell, world_testing::resource_dir(), documents.path(), 1.0) {}

  gl::GlContext context;
  platform::RecordingShell shell;
  util::testing::TempDirectory documents;
  Tervala app;
};

TEST_F(TervalaGlTest, FirstFrameInitialisesThenEveryFrameFeedsTheSdkAndDrawsItsMap) {
  const platform::SyntheticSequenceOptions options = core_testing::small_sequence(90);
  core_testing::SequenceFrames frames(options);
  const int start_mapping_frame = 2;

  ASSERT_FALSE(app.is_initialized());
  EXPECT_EQ(app.init(kViewportWidth, kViewportHeight, options.width, options.height,
                     VEXEL_VIDEO_BGRA, options.device_model),
            -1);
  EXPECT_EQ(app.context().video_width, options.width);
  EXPECT_EQ(app.context().viewport_height, kViewportHeight);
  EXPECT_NE(app.ui2_texture(), 0u);
  EXPECT_NE(app.camera_feed().video_texture(), 0u);
  EXPECT_TRUE(app.engine().texture().valid());
  int first_revision_seen = -2, revision_changes = 0, tracked_frames = 0, valid_poses = 0;
  std::set<int> states;
  // Until the map has been tracked for a few frames.
  for (int i = 0; i < options.frame_count && tracked_frames < 5; ++i) {
    int revision_before = 0;
    frames.run(app, context, [&] {
      if (i == 0) {
        // The camera image fills the view: grey, and as varied as the scene.
        const std::vector<std::uint8_t> pixels = context.read_pixels();
        std::set<int> levels;
        for (std::size_t p = 0; p < pixels.size(); p += 4) {
          ASSERT_EQ(pixels[p], pixels[p + 1]);
          ASSERT_EQ(pixels[p], pixels[p + 2]);
          levels.insert(pixels[p]);
        }
        EXPECT_GT(levels.size(), 20u);
      }
      if (i == start_mapping_frame) vexel_start_initialization();
      revision_before = app.last_map_revision();
    });

    const int state = vexel_get_state();
    states.insert(state);
    EXPECT_EQ(app.last_map_revision(), vexel_get_map_revision()) << "frame " << i;
    if (app.last_map_revision() != revision_before) {
      ++revision_changes;
      if (first_revision_seen == -2) first_revision_seen = app.last_map_revision();
    }
    if (state == 4) {
      if (tracked_frames == 0) std::printf("tracked from frame %d\n", i);
      ++tracked_frames;
      valid_poses += app.pose_valid() ? 1 : 0;
      // The renderer draws the points of the map the SDK holds now.
      vexel_point_cloud* cloud = vexel_get_point_cloud();
      ASSERT_NE(cloud, nullptr);
      EXPECT_EQ(app.point_cloud().size, cloud->size) << "frame " << i;
      vexel_release_point_cloud(cloud);
    }
  }
  EXPECT_TRUE(states.count(2)) << "the SDK never took a frame";
  EXPECT_TRUE(states.count(3)) << "mapping never started";
  ASSERT_GT(tracked_frames, 0) << "no map within " << options.frame_count << " frames";
  EXPECT_GE(revision_changes, 1);
  EXPECT_GT(app.point_cloud().size, 10u);
  EXPECT_NE(app.point_cloud().points, nullptr);
  EXPECT_EQ(valid_poses, tracked_frames);
  // The pose the renderer got is the one the application object keeps.
  const Renderer::Matrix& m = app.renderer().camera_matrix();
  EXPECT_NEAR(app.camera_pose().get_translation()[0], m[12], 1e-6);
  EXPECT_NEAR(app.camera_pose().get_rotation().get_matrix()(0, 1), m[4], 1e-3);
}

TEST_F(TervalaGlTest, PlacedWorldTextureGoesToTheBackdropOfItsType) {
  std::vector<std::uint8_t> rgba(4 * 4 * 4, 200);
  DownloadPlacedWorldTaskResult r;
  r.texture = vision::encode_png(rgba.data(), 4, 4, 4, 16);
  r.background = "box";
  app.on_placed_world_downloaded(r);
  EXPECT_EQ(app.backdrop().background(), 1);
  EXPECT_TRUE(app.backdrop().box_texture().valid());
  EXPECT_EQ(app.backdrop().box_texture().width(), 4);

  r.background = "sky";
  app.on_placed_world_downloaded(r);
  EXPECT_EQ(app.backdrop().background(), 0);
  EXPECT_TRUE(app.backdrop().sky_texture().valid());
}

// The backdrop's hole (image-target extent 1 x 0.75) seen from straight above, read back.
std::vector<std::uint8_t> draw_hole(const ModelBackdrop& backdrop, const gl::GlContext& context) {
  gl::testing::use_top_down_view();
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glViewport(0, 0, kViewportWidth, kViewportHeight);
  glDisable(GL_BLEND);
  glEnable(GL_DEPTH_TEST);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glColor4f(1, 1, 1, 1);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  backdrop.render({1.0, 0.75}, TooN::SE3<float>());
  return context.read_pixels();
}

std::array<int, 4> centre_of(const std::vector<std::uint8_t>& pixels) {
  const std::size_t i =
      4 * (std::size_t{kViewportHeight / 2} * kViewportWidth + kViewportWidth / 2);
  return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
}

// The backdrop is shared by every placement of the run: a placed world whose record brings no
// picture of its own (an image placement saved in inset mode sends "{}") shows the default
// one, and so does every placement after it, also after one that brought its own.
TEST(TervalaBackdropGlTest, PlacementsWithoutATextureKeepDrawingTheDefaultBackdrop) {
  gl::GlContext context(kViewportWidth, kViewportHeight);
  platform::RecordingShell shell;
  util::testing::TempDirectory documents;
  // Pictures are cached by file name for the process, and an earlier test's context (with its
  // textures) is gone: a path of this test's own loads them into this context.
  const std::string resources = documents.file("resources");
  std::filesystem::create_directory_symlink(world_testing::resource_dir(), resources);
  Tervala app(&shell, resources + "/", documents.path(), 1.0);
  app.init(kViewportWidth, kViewportHeight, 320, 240, VEXEL_VIDEO_BGRA, "iPhone4,1");
  app.set_session_factory(nullptr);
  std::vector<std::uint8_t> grey(4 * 4 * 4, 200);
  for (std::size_t i = 3; i < grey.size(); i += 4) grey[i] = 255;
  const std::string grey_png = vision::encode_png(grey.data(), 4, 4, 4, 16);
  for (const std::string background : {"box", "sky"}) {
    SCOPED_TRACE(background);
    DownloadPlacedWorldTaskResult plain;
    plain.placed_id = "p1";
    plain.has_inset = true;
    plain.background = background;
    // The default pictures, drawn with the sizes every placement below sets.
    app.backdrop().set_background(background == "box" ? 1 : 0);
    app.backdrop().set_box_scale(plain.box_scale[0], plain.box_scale[1], plain.box_scale[2]);
    const std::vector<std::uint8_t> expected = draw_hole(app.backdrop(), context);
    ASSERT_NE(centre_of(expected), (std::array<int, 4>{255, 255, 255, 255}));

    DownloadPlacedWorldTaskResult own = plain;
    own.texture = grey_png;
    ::testing::internal::CaptureStderr();
    app.on_placed_world_downloaded(plain);
    EXPECT_TRUE(draw_hole(app.backdrop(), context) == expected)
        << "the first placement without a picture";
    app.on_placed_world_downloaded(own);
    EXPECT_EQ(centre_of(draw_hole(app.backdrop(), context)),
              (std::array<int, 4>{200, 200, 200, 255}));
    app.on_placed_world_downloaded(plain);
    EXPECT_TRUE(draw_hole(app.backdrop(), context) == expected)
        << "a placement after one with its own picture";
    ::testing::internal::GetCapturedStderr();
  }

  // A new placement on a picture, after a placed world in sky mode with its own picture,
  // starts from the default box.
  app.backdrop().set_background(1);
  app.backdrop().set_box_scale(2, 2, 1);
  const std::vector<std::uint8_t> fresh_box = draw_hole(app.backdrop(), context);
  DownloadPlacedWorldTaskResult sky;
  sky.has_inset = true;
  sky.background = "sky";
  sky.texture = grey_png;
  ::testing::internal::CaptureStderr();
  app.on_placed_world_downloaded(sky);
  app.show_world_on_image("/c/target.dat", "http://images.test/poster.jpg", "w1", "/c/world-w1", 0,
                          64);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(app.backdrop().background(), 1);
  EXPECT_TRUE(draw_hole(app.backdrop(), context) == fresh_box);
}

}  // namespace
