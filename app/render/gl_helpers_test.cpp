// test-labels: gl
#include "app/render/gl_helpers.h"

#include <GLES/glext.h>
#include <gtest/gtest.h>

#include "app/render/testing/gl_test_scene.h"
#include "platform/app_paths.h"
#include "sdk/core/png_writer.h"
#include "sdk/core/testing/temp_directory.h"

namespace gl {
namespace {

using gl::testing::GlTestScene;

// Reads the fixed-function current colour, which the quad tests compare after a draw.
std::array<float, 4> current_colour() {
  std::array<float, 4> c{};
  glGetFloatv(GL_CURRENT_COLOR, c.data());
  return c;
}

// A 2 x 2 all-white RGBA texture with nearest filtering. Under the default modulate environment,
// white texels leave the vertex colour, so the drawn pixels show the tint in effect.
GLuint white_texture() {
  const unsigned char white[16] = {255, 255, 255, 255, 255, 255, 255, 255,
                                   255, 255, 255, 255, 255, 255, 255, 255};
  return create_texture(white, 2, 2, true, GL_RGBA);
}

// The first draw passes the default white, so the colour set by glColor4f is neither replaced nor
// restored; green 0.5 is expected back as 128.
TEST(DrawTexturedQuad, TintsOnlyTheDrawAndRestoresWhite) {
  GlTestScene scene(8, 8);
  const GLuint tex = white_texture();
  glColor4f(0.25f, 0.5f, 0.75f, 1);
  scene.clear();
  draw_textured_quad(tex, 0, 0, 8, 8, 0, 0, 1, 1);
  EXPECT_EQ(current_colour(), (std::array<float, 4>{0.25f, 0.5f, 0.75f, 1}));
  scene.read_back();
  EXPECT_EQ(scene.pixel(4, 4)[1], 128);  // drawn with the colour left as it was

  scene.clear();
  // Red with alpha 0.5 is below white, so it is set for this draw and white is restored after. The
  // quad covers 4 of the 8 columns, so x 1 is inside and x 6 outside.
  draw_textured_quad(tex, 0, 0, 4, 8, 0, 0, 1, 1, 1, 0, 0, 0.5f);
  EXPECT_EQ(current_colour(), (std::array<float, 4>{1, 1, 1, 1}));
  scene.read_back();
  EXPECT_EQ(scene.pixel(1, 4)[0], 255);
  EXPECT_EQ(scene.pixel(1, 4)[1], 0);
  EXPECT_EQ(scene.pixel(6, 4)[0], 0);  // quad covers the left half only
  glDeleteTextures(1, &tex);
}

// About the centre (8, 8), the 2 x 8 bar turned by 90 degrees covers x 4 to 12 and y 7 to 9. So
// (5, 8) is lit, while (8, 5), inside the unturned bar, stays clear.
TEST(DrawRotatedQuad, RotatesAboutItsCentreAndRestoresTheMatrix) {
  GlTestScene scene(16, 16);
  const GLuint tex = white_texture();
  scene.clear();
  // A 2 x 8 bar at the centre rotated by 90 degrees lies along x.
  draw_rotated_quad(tex, 8, 8, 2, 8, 0, 0, 1, 1, 0, 90);
  scene.read_back();
  EXPECT_EQ(scene.pixel(5, 8)[0], 255);
  EXPECT_EQ(scene.pixel(8, 5)[0], 0);
  // A translation x of 0 and a scale x of 1 show the modelview is left without the quad's
  // translate and rotate.
  GLfloat m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  EXPECT_EQ(m[12], 0);
  EXPECT_EQ(m[0], 1);
  glDeleteTextures(1, &tex);
}

TEST(LoadPngTexture, UsesTheImageSourceAndGivesZeroWithoutOne) {
  GlTestScene scene(4, 4);
  // Gives a 4 x 2 image of bytes 200 for one name only, so other names, like an empty source,
  // yield 0.
  const ImageSource source = [](const std::string& name, std::vector<std::uint8_t>& rgba, int& w,
                                int& h) {
    if (name != "ui2.png") return false;
    w = 4;
    h = 2;
    rgba.assign(4 * 2 * 4, 200);
    return true;
  };
  const GLuint name = load_png_texture("ui2.png", false, source);
  EXPECT_NE(name, 0u);
  EXPECT_EQ(load_png_texture("missing.png", false, source), 0u);
  EXPECT_EQ(load_png_texture("ui2.png", false, ImageSource()), 0u);
  // A source that claims more pixels than it gave is refused rather than read past.
  const ImageSource short_source = [](const std::string&, std::vector<std::uint8_t>& rgba, int& w,
                                      int& h) {
    // Claims 64 x 64, which needs 16384 bytes, but supplies only 16.
    w = 64;
    h = 64;
    rgba.assign(16, 0);
    return true;
  };
  EXPECT_EQ(load_png_texture("x", false, short_source), 0u);
  glDeleteTextures(1, &name);
}

TEST(LoadPngTexture, ReadsTheAppResourcesThroughTheShell) {
  GlTestScene scene(4, 4);
  // Resources are read from a temporary folder holding a 2 x 2 red PNG. The folder setting is
  // cleared before the asserts, so a failure leaves no later test pointing at it.
  util::testing::TempDirectory dir;
  platform::set_resources_folder(dir.path());
  const unsigned char red[16] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  vision::write_png_file(dir.file("qbr.png"), red, 2, 2, 4, 8);
  const GLuint name = load_png_texture("qbr.png", true);
  EXPECT_EQ(load_png_texture("missing.png", true), 0u);
  platform::set_resources_folder("");
  ASSERT_NE(name, 0u);
  scene.clear();
  draw_textured_quad(name, 0, 0, 4, 4, 0, 0, 1, 1);
  scene.read_back();
  EXPECT_EQ(scene.pixel(2, 2), (std::array<int, 4>{255, 0, 0, 255}));
  glDeleteTextures(1, &name);
}

TEST(CreateTexture, BgraGetsRgbaInternalFormat) {
  GlTestScene scene(4, 4);
  // In BGRA order the bytes 255, 0, 0, 255 are opaque blue, so the drawn pixel's blue channel must
  // be full.
  const unsigned char bgra[16] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  const GLuint tex = create_texture(bgra, 2, 2, true, GL_BGRA_EXT);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  scene.clear();
  draw_textured_quad(tex, 0, 0, 4, 4, 0, 0, 1, 1);
  scene.read_back();
  EXPECT_EQ(scene.pixel(2, 2)[2], 255);  // blue first in memory
  glDeleteTextures(1, &tex);
}

}  // namespace
}  // namespace gl
