// test-labels: gl threads
#include "app/render/renderer.h"

#include <GLES/glext.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>

#include "app/render/model_backdrop.h"
#include "app/render/resource_images.h"
#include "app/render/tervala_engine.h"
#include "app/render/testing/gl_test_scene.h"
#include "app/render/testing/shipped_pictures.h"
#include "app/render/testing/top_down_view.h"
#include "app/world/testing/region_writer.h"
#include "app/world/testing/world_fixtures.h"
#include "platform/gl_context.h"
#include "sdk/core/png_codec.h"
#include "sdk/core/testing/temp_directory.h"

namespace {

using gl::testing::GlTestScene;
using gl::testing::kTopDownModelview;
using gl::testing::kTopDownProjection;
using gl::testing::solid_texture;

// Column-major identity; passed as the modelview it reads as a frame without a pose, since the SDK
// answers the identity until it has one.
constexpr std::array<float, 16> kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A world of one chunk with a stone floor, shown without the drop-in animation.
void load_floor_world(TervalaEngine& engine, const util::testing::TempDirectory& dir) {
  // One chunk at chunk coordinates (5, 5) whose 16 x 16 bottom layer (y = 0) is block 1; the
  // region writer stores it under the same coordinates.
  nbt::ChunkFixture f;
  f.x_pos = 5;
  f.z_pos = 5;
  for (int z = 0; z < 16; ++z)
    for (int x = 0; x < 16; ++x) f.set_block(x, 0, z, 1);
  RegionWriter writer;
  writer.add_chunk(5, 5, f.nbt());
  writer.write(dir.file("r.0.0.mca"));
  // The loader does its work in two steps: load() off this thread, then finish() here on the GL
  // thread once load() has returned.
  auto loader = engine.load_world(dir.file("r.0.0.mca"), 0, 20);
  ::testing::internal::CaptureStdout();
  // Loading runs on its own thread under a 60-second limit, so a loader that hangs fails the
  // assertion instead of blocking the test run; its output to stdout is captured and thrown away.
  auto done = std::async(std::launch::async, [&] { loader->load(); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  done.get();
  loader->finish();
  ::testing::internal::GetCapturedStdout();
  engine.show_world(false);
}

// A 64 x 96 view from straight above: the floor chunk spans x and z from 0 to 0.32, the sky
// hole of extent (1, 0.75) x from -0.5 to 0.5 and z from -0.375 to 0.375, the logo the rows
// from 59 down.
class RendererScene : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the GL test scene and its context exist before the
  // engine, the sky texture and the renderer, and the scene is destroyed last.
  RendererScene() : scene(64, 96), engine(world_testing::resource_dir()) {
    engine.load_texture(world_testing::resource_dir());
    renderer.init(64, 96, 1.0);
    // init() loads the real logo; swapping in a solid cyan texture makes logo_drawn() an exact
    // colour test.
    glDeleteTextures(1, &renderer.logo_texture);
    renderer.logo_texture = solid_texture(0, 255, 255);
    // A 2 x 2 magenta sky: no other drawing step yields that colour, so sky_drawn() can pick it
    // out and world_drawn() can exclude it.
    sky = gl::GLTexture::create(GL_RGBA, 2, 2, GL_REPEAT, GL_NEAREST, GL_NEAREST, false, false,
                                GL_UNSIGNED_BYTE, GL_TEXTURE_2D);
    const unsigned char magenta[16] = {255, 0, 255, 255, 255, 0, 255, 255,
                                       255, 0, 255, 255, 255, 0, 255, 255};
    sky.sub_image(magenta, 2, 2, GL_UNSIGNED_BYTE, 0, 0);
    backdrop.set_background(0);
    backdrop.set_render_frame(false);
    backdrop.set_sky_texture(sky);
    renderer.set_model_backdrop(&backdrop);
    renderer.set_engine(&engine);
    // Both lambdas read the fixture's fields on each call, so a test changes the SDK state and the
    // target extent by assigning `state` and `extent` before a frame.
    renderer.target_extent = [this] { return extent; };
    renderer.sdk_state = [this] { return state; };
  }

  // One frame as the app draws it, then read back.
  void frame(const std::array<float, 16>& modelview) {
    // Set up again on every frame so that the previous frame's left-over GL state cannot decide
    // the next one.
    renderer.setup_gl_state();
    // An opaque black clear: untouched pixels read (0, 0, 0, 255), the value world_drawn() treats
    // as empty.
    glClearColor(0, 0, 0, 1);
    renderer.clear();
    renderer.set_matrices(kTopDownProjection.data(), modelview.data());
    renderer.render();
    scene.read_back();
  }
  bool world_drawn() const {
    // Anything but the black clear or the magenta sky at this pixel counts as the floor having
    // been drawn.
    const std::array<int, 4> p = scene.pixel(37, 52);
    return p != std::array<int, 4>{0, 0, 0, 255} && p != std::array<int, 4>{255, 0, 255, 255};
  }
  bool sky_drawn() const { return scene.pixel(20, 35) == std::array<int, 4>{255, 0, 255, 255}; }
  bool logo_drawn() const { return scene.pixel(5, 80) == std::array<int, 4>{0, 255, 255, 255}; }

  GlTestScene scene;
  util::testing::TempDirectory dir;
  TervalaEngine engine;
  ModelBackdrop backdrop;
  gl::GLTexture sky;
  Renderer renderer;
  int state = 4;
  std::pair<double, double> extent{1, 0.75};
};

TEST_F(RendererScene, StatePoseAndFlagsDecideWhatIsDrawn) {
  load_floor_world(engine, dir);
  // Inputs first (SDK state, whether the modelview is a real pose, the two flags, the target
  // extent), then the expected world, sky and logo.
  struct Case {
    int state;
    bool posed, logo, backdrop;
    std::pair<double, double> extent;
    bool world, sky, shows_logo;
  };
  const std::pair<double, double> e{1, 0.75}, none{0, 0};
  for (const Case& c : {
           Case{4, true, true, true, e, true, true, true},
           Case{7, true, true, true, e, true, true, true},
           Case{4, false, true, true, e, false, false, false},  // identity: no pose yet
           Case{7, false, true, false, e, false, false, false},
           Case{2, true, true, true, e, false, false, true},  // no map: the logo only
           Case{5, false, true, true, e, false, false, true},
           Case{4, true, false, true, none, true, false, false},  // no target: no backdrop
           Case{4, true, false, false, e, true, false, false},
       }) {
    SCOPED_TRACE(::testing::Message() << "state " << c.state << " posed " << c.posed << " logo "
                                      << c.logo << " backdrop " << c.backdrop);
    state = c.state;
    extent = c.extent;
    renderer.render_logo = c.logo;
    renderer.render_backdrop = c.backdrop;
    // Not posed means the identity modelview, which the renderer takes as no pose yet.
    frame(c.posed ? kTopDownModelview : kIdentity);
    EXPECT_EQ(world_drawn(), c.world);
    EXPECT_EQ(sky_drawn(), c.sky);
    EXPECT_EQ(logo_drawn(), c.shows_logo);
    // After render() the scene's perspective projection remains current, even when the logo was
    // drawn.
    EXPECT_FALSE(renderer.ortho());
  }
  // Stopped: nothing at all.
  renderer.stop();
  state = 4;
  renderer.render_logo = renderer.render_backdrop = true;
  frame(kTopDownModelview);
  // A stopped renderer draws nothing even with every flag set, a tracked state and a real pose.
  EXPECT_FALSE(world_drawn() || sky_drawn() || logo_drawn());
  renderer.start();
}

TEST_F(RendererScene, WorldWarmUpLeavesTheFrameUntouched) {
  load_floor_world(engine, dir);
  renderer.setup_gl_state();
  glClearColor(0, 0, 0, 1);
  renderer.clear();
  // The 2-D projection of the overlay pass is current: drawn, the world would land on screen.
  renderer.warm_up_world();
  scene.read_back();
  // Every third pixel in each direction, 22 x 32 = 704 samples, all of which must still hold the
  // black clear.
  for (int y = 0; y < 96; y += 3)
    for (int x = 0; x < 64; x += 3)
      ASSERT_EQ(scene.pixel(x, y), (std::array<int, 4>{0, 0, 0, 255})) << x << ", " << y;
  GLboolean mask[4] = {}, depth = GL_FALSE;
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depth);
  // The warm-up must hand back colour and depth writes switched on, or the next real frame would
  // draw nothing.
  EXPECT_TRUE(mask[0] && mask[3] && depth);
}

TEST(Renderer, LogoSitsAt32By363OnA320By480Viewport) {
  GlTestScene scene(320, 480);
  Renderer renderer;
  renderer.init(320, 480, 1.0);
  glDeleteTextures(1, &renderer.logo_texture);
  renderer.logo_texture = solid_texture(255, 0, 0);
  renderer.sdk_state = [] { return 2; };
  renderer.render_logo = true;
  glClearColor(0, 0, 0, 1);
  renderer.clear();
  renderer.set_matrices(kIdentity.data(), kIdentity.data());
  renderer.render();
  scene.read_back();
  // Red is found from (32, 363) to (287, 394), a 256 x 32 span, the size of the generated logo
  // strip; the four zero checks fix each edge one pixel outside it.
  EXPECT_EQ(scene.pixel(32, 363)[0], 255);
  EXPECT_EQ(scene.pixel(287, 394)[0], 255);
  EXPECT_EQ(scene.pixel(31, 363)[0], 0);
  EXPECT_EQ(scene.pixel(32, 362)[0], 0);
  EXPECT_EQ(scene.pixel(288, 394)[0], 0);
  EXPECT_EQ(scene.pixel(32, 395)[0], 0);
}

TEST(Renderer, SetUpLeavesTheStateEveryStepAssumes) {
  GlTestScene scene(32, 32);
  Renderer renderer;
  // 16 x 16 points at 2.0 pixels a point: the GL viewport must come out at 32 x 32 pixels, the
  // whole test surface.
  renderer.init(16, 16, 2.0);
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 32);
  EXPECT_EQ(viewport[3], 32);
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D) && glIsEnabled(GL_VERTEX_ARRAY) &&
              glIsEnabled(GL_TEXTURE_COORD_ARRAY));
  EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY) || glIsEnabled(GL_BLEND) || glIsEnabled(GL_DEPTH_TEST) ||
               glIsEnabled(GL_CULL_FACE) || glIsEnabled(GL_ALPHA_TEST) || glIsEnabled(GL_LIGHTING));
  // init() ends with the 2-D projection current.
  EXPECT_TRUE(renderer.ortho());
  // Our own pictures load from the resources folder.
  EXPECT_NE(renderer.point_texture, 0u);
  EXPECT_NE(renderer.logo_texture, 0u);
  EXPECT_NE(renderer.ui2_texture, 0u);
  // begin_ui() switches blending on for the overlay pass and end_ui() switches it off again,
  // leaving the state the other steps expect.
  renderer.begin_ui();
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  renderer.end_ui();
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  // Axes restore texturing and the colour array.
  renderer.draw_axes();
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
}

TEST(Renderer, ReadPixelsAsksTheBoundBufferEachTimeAndRefusesNone) {
  GlTestScene scene(24, 16);
  Renderer renderer;
  renderer.init(24, 16, 1.0);
  glClearColor(1, 0, 0, 1);
  renderer.clear();
  std::shared_ptr<std::vector<unsigned char>> pixels;
  int w = 0, h = 0;
  renderer.read_pixels(pixels, w, h);
  EXPECT_EQ(w, 24);
  EXPECT_EQ(h, 16);
  // 24 x 16 pixels of 4 bytes each, 1536 bytes; the red clear makes the first byte 255.
  ASSERT_EQ(pixels->size(), 24u * 16 * 4);
  EXPECT_EQ((*pixels)[0], 255);
  // A surface without a framebuffer object has no size to read: a clear error, not 0 x 0.
  gl::extensions().bind_framebuffer(GL_FRAMEBUFFER_OES, 0);
  EXPECT_THROW(renderer.read_pixels(pixels, w, h), std::runtime_error);
  // Rebinding the scene's framebuffer brings back the 24-pixel width, which shows the size is
  // asked of GL on every call and not cached.
  scene.context().bind_framebuffer();
  renderer.read_pixels(pixels, w, h);
  EXPECT_EQ(w, 24);
}

TEST(ResourceImages, ShippedPicturesAreTheGeneratedOnes) {
  render_testing::expect_shipped(make_resource_images());
}

}  // namespace
