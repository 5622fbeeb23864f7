// test-labels: gl
#include "app/render/camera_feed_gfx.h"

#include <GLES/glext.h>
#include <gtest/gtest.h>

#include <vector>

#include "app/render/renderer.h"
#include "app/render/testing/gl_test_scene.h"

namespace {

using gl::testing::GlTestScene;

TEST(CameraFeedGFX, QuadTurnsAndCropsTheVideoForEveryFormat) {
  GlTestScene scene(8, 8);
  struct Case {
    int video_format;
    GLenum gl_format;
  };
  for (const Case& c : {Case{VEXEL_VIDEO_RGB565, GL_RGB}, Case{VEXEL_VIDEO_GREY, GL_LUMINANCE},
                        Case{VEXEL_VIDEO_BGRA, GL_BGRA_EXT},
                        Case{VEXEL_VIDEO_GREY_IN_PLACE, GL_LUMINANCE}, Case{9, GL_RGBA}}) {
    SCOPED_TRACE(c.video_format);
    CameraFeedGFX feed;
    feed.init({c.video_format, 480, 360, 320, 480, 20, 0});
    EXPECT_EQ(feed.gl_format(), c.gl_format);
    EXPECT_NE(feed.video_texture(), 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const std::array<float, 8> vertices{0, 480, 320, 480, 320, 0, 0, 0};
    EXPECT_EQ(feed.vertices(), vertices);
    const std::array<float, 8> coords{460.f / 480, 1, 460.f / 480, 0, 20.f / 480, 0, 20.f / 480, 1};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(feed.texcoords()[i], coords[i]) << i;
  }
}

TEST(CameraFeedGFX, NullOrOversizedUploadsChangeNothingNotEvenTheBinding) {
  GlTestScene scene(8, 8);
  CameraFeedGFX feed;
  feed.init({VEXEL_VIDEO_BGRA, 8, 6, 6, 8, 0, 0});
  GLuint other = 0;
  glGenTextures(1, &other);
  glBindTexture(GL_TEXTURE_2D, other);
  std::vector<unsigned char> big(16 * 16 * 4);
  feed.upload(nullptr, 8, 6);
  feed.upload(big.data(), 16, 16);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), other);
  feed.upload(big.data(), 8, 6);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), feed.video_texture());
  glDeleteTextures(1, &other);
}

// Every video pixel lands on exactly one viewport pixel, unblended: video column c and row r
// show at viewport (x, y) = (H - 1 - r, c) counted from the top left, the video turned into
// the portrait viewport.
TEST(CameraFeedGFX, BgraFrameReadsBackExactlyTurnedIntoThePortraitViewport) {
  constexpr int W = 8, H = 6;
  GlTestScene scene(H, W);
  Renderer renderer;
  renderer.init(H, W, 1.0);
  CameraFeedGFX feed;
  feed.init({VEXEL_VIDEO_BGRA, W, H, H, W, 0, 0});
  std::vector<unsigned char> bgra(W * H * 4);
  for (int r = 0; r < H; ++r) {
    for (int c = 0; c < W; ++c) {
      unsigned char* p = &bgra[(r * W + c) * 4];
      p[0] = static_cast<unsigned char>(10 + 30 * c);  // blue
      p[1] = static_cast<unsigned char>(5 + 40 * r);   // green
      p[2] = 200;                                      // red
      p[3] = 255;
    }
  }
  renderer.clear();
  feed.upload(bgra.data(), W, H);
  feed.draw();
  scene.read_back();
  for (int r = 0; r < H; ++r) {
    for (int c = 0; c < W; ++c) {
      const std::array<int, 4> expected{200, 5 + 40 * r, 10 + 30 * c, 255};
      EXPECT_EQ(scene.pixel(H - 1 - r, c), expected) << "video column " << c << " row " << r;
    }
  }
}

// Grey frames hold one byte a pixel and RGB565 frames two: each is read as what it is, not
// as four bytes a pixel past the end of the frame.
TEST(CameraFeedGFX, GreyAndPackedFramesReadBackAsTheirOwnFormat) {
  constexpr int W = 8, H = 6;
  GlTestScene scene(H, W);
  Renderer renderer;
  renderer.init(H, W, 1.0);
  struct Case {
    int format;
    std::vector<unsigned char> pixel;  // one pixel's bytes, repeated over the frame
    std::array<int, 4> shown;
  };
  for (const Case& c : {Case{VEXEL_VIDEO_GREY, {77}, {77, 77, 77, 255}},
                        Case{VEXEL_VIDEO_GREY_IN_PLACE, {200}, {200, 200, 200, 255}},
                        Case{VEXEL_VIDEO_RGB565, {0x00, 0xf8}, {255, 0, 0, 255}}}) {
    SCOPED_TRACE(c.format);
    CameraFeedGFX feed;
    feed.init({c.format, W, H, H, W, 0, 0});
    std::vector<unsigned char> frame;
    for (int i = 0; i < W * H; ++i) frame.insert(frame.end(), c.pixel.begin(), c.pixel.end());
    renderer.clear();
    feed.upload(frame.data(), W, H);
    feed.draw();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    scene.read_back();
    EXPECT_EQ(scene.pixel(0, 0), c.shown);
    EXPECT_EQ(scene.pixel(H - 1, W - 1), c.shown);
  }
}

}  // namespace
