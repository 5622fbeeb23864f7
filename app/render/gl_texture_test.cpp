// test-labels: gl
#include "app/render/gl_texture.h"

#include <GLES/glext.h>
#include <gtest/gtest.h>

#include "app/render/gl_helpers.h"
#include "app/render/testing/gl_test_scene.h"
#include "sdk/core/png_writer.h"
#include "sdk/core/testing/temp_directory.h"

namespace gl {
namespace {

using gl::testing::GlTestScene;
using util::testing::TempDirectory;

// Reads a parameter of the texture bound to GL_TEXTURE_2D, which is the one just made. The value
// stays -1 when nothing is written.
GLint texture_parameter(GLenum name) {
  GLint value = -1;
  glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
  return value;
}

// A 2 x 2 RGBA image, rows top first: red, green / blue, white.
const unsigned char kQuadrants[] = {255, 0, 0,   255, 0,   255, 0,   255,
                                    0,   0, 255, 255, 255, 255, 255, 255};

// 300 x 200 is not a power of two, so repeat and mipmaps depend on the npot extension. Nearest
// textures never get mipmaps, and the minifying filter follows nearest.
TEST(CreateTexture, WrapAndMipmapsFollowTheSizeRule) {
  GlTestScene scene(4, 4);
  const bool npot = has_extension("GL_OES_texture_npot");
  struct Case {
    int w, h;
    bool nearest;
    bool repeat, mipmaps;
  } cases[] = {
      {256, 256, false, true, true},
      {300, 200, false, npot, npot},
      {256, 256, true, true, false},
      {300, 200, true, npot, false},
  };
  for (const Case& c : cases) {
    // No pixels are given: only the parameters are checked.
    const GLuint name = create_texture(nullptr, c.w, c.h, c.nearest, GL_RGBA);
    EXPECT_EQ(texture_parameter(GL_TEXTURE_WRAP_S), c.repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE)
        << c.w << "x" << c.h;
    EXPECT_EQ(texture_parameter(GL_GENERATE_MIPMAP), c.mipmaps ? GL_TRUE : GL_FALSE)
        << c.w << "x" << c.h << " nearest " << c.nearest;
    EXPECT_EQ(texture_parameter(GL_TEXTURE_MIN_FILTER), c.nearest ? GL_NEAREST : GL_LINEAR);
    glDeleteTextures(1, &name);
  }
  // None of the four creations raised a GL error.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Each side rounds up to a power of two of at least 2: 300 to 512, 200 to 256, 1 to 2, 3 to 4 and
// 5 to 8, while 4 and 2 stay. A zero side throws.
TEST(GLTexture, StorageIsPowerOfTwoAtLeastTwo) {
  GlTestScene scene(4, 4);
  const struct {
    int w, h, sw, sh;
  } cases[] = {{300, 200, 512, 256}, {1, 1, 2, 2}, {3, 4, 4, 4}, {5, 2, 8, 2}};
  for (const auto& c : cases) {
    GLTexture t = GLTexture::create(GL_RGBA, c.w, c.h, GL_REPEAT, GL_LINEAR, GL_LINEAR, false,
                                    false, GL_UNSIGNED_BYTE, GL_TEXTURE_2D);
    EXPECT_EQ(t.width(), c.sw);
    EXPECT_EQ(t.height(), c.sh);
  }
  EXPECT_THROW(GLTexture::create(GL_RGBA, 0, 4, GL_REPEAT, GL_LINEAR, GL_LINEAR, false, false,
                                 GL_UNSIGNED_BYTE, GL_TEXTURE_2D),
               std::invalid_argument);
}

// Every call on an empty handle either does nothing or returns 0, so no GL error is raised.
TEST(GLTexture, EmptyHandleDoesNothing) {
  GlTestScene scene(4, 4);
  GLTexture empty;
  EXPECT_FALSE(empty.valid());
  EXPECT_EQ(empty.width(), 0);
  EXPECT_EQ(empty.height(), 0);
  empty.bind();
  empty.sub_image(kQuadrants, 2, 2, GL_UNSIGNED_BYTE, 0, 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GLTexture, PngFileDrawsUprightAndDeletesWithLastCopy) {
  GlTestScene scene(4, 4);
  TempDirectory dir;
  vision::write_png_file(dir.file("q.png"), kQuadrants, 2, 2, 4, 8);
  GLuint name = 0;
  {
    GLTexture t = GLTexture::load_png_file(dir.file("q.png"), false, true);
    ASSERT_TRUE(t.valid());
    EXPECT_EQ(t.format(), static_cast<GLenum>(GL_RGBA));
    name = t.name();
    // The copy shares the name, so drawing through it shows the same texture. Leaving the scope
    // drops both copies and deletes the name.
    GLTexture copy = t;
    t.bind();
    // Nearest filtering makes each 2 x 2 screen block take one texel instead of a blend, so the
    // corners read exact colours.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    scene.clear();
    draw_textured_quad(copy.name(), 0, 0, 4, 4, 0, 0, 1, 1);
    scene.read_back();
    EXPECT_TRUE(glIsTexture(name));
  }
  // The last copy is gone here, and the pixels were read back inside the scope.
  EXPECT_FALSE(glIsTexture(name));
  // Rows come back top first: the image's top row is on top of the screen.
  EXPECT_EQ(scene.pixel(0, 0), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(scene.pixel(3, 0), (std::array<int, 4>{0, 255, 0, 255}));
  EXPECT_EQ(scene.pixel(0, 3), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(scene.pixel(3, 3), (std::array<int, 4>{255, 255, 255, 255}));
}

// One grey channel gives GL_ALPHA when as_alpha and GL_LUMINANCE otherwise; three channels from
// bytes give GL_RGB.
TEST(GLTexture, ChannelCountChoosesFormat) {
  GlTestScene scene(4, 4);
  TempDirectory dir;
  const unsigned char grey[] = {10, 20, 30, 40};
  vision::write_png_file(dir.file("g.png"), grey, 2, 2, 1, 2);
  EXPECT_EQ(GLTexture::load_png_file(dir.file("g.png"), true, false).format(),
            static_cast<GLenum>(GL_ALPHA));
  EXPECT_EQ(GLTexture::load_png_file(dir.file("g.png"), false, false).format(),
            static_cast<GLenum>(GL_LUMINANCE));
  const unsigned char rgb[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::string bytes = vision::encode_png(rgb, 2, 2, 3, 6);
  EXPECT_EQ(GLTexture::from_png_data(bytes, false).format(), static_cast<GLenum>(GL_RGB));
}

// Both failures return empty handles. The file message carries the path, and the buffer message
// carries none.
TEST(GLTexture, BadDataGivesEmptyHandleAndReportsIt) {
  GlTestScene scene(4, 4);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(GLTexture::from_png_data("not a png", false).valid());
  EXPECT_FALSE(GLTexture::load_png_file("/nonexistent/x.png", false, true).valid());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Loading texture from buffer - FAILED"), std::string::npos);
  EXPECT_NE(err.find("Loading texture /nonexistent/x.png - FAILED"), std::string::npos);
}

TEST(GLTexture, CacheLoadsEachKeyOnceFailuresIncluded) {
  GlTestScene scene(4, 4);
  TempDirectory dir;
  const unsigned char grey[] = {10, 20, 30, 40};
  vision::write_png_file(dir.file("c.png"), grey, 2, 2, 1, 2);
  // The alpha and plain keys of one file load separate textures, the same key returns the same
  // name, and an empty name gives an empty handle.
  GLTexture alpha = GLTexture::load_cached(dir.file("c.png"), true);
  GLTexture plain = GLTexture::load_cached(dir.file("c.png"), false);
  EXPECT_NE(alpha.name(), plain.name());
  EXPECT_EQ(GLTexture::load_cached(dir.file("c.png"), true).name(), alpha.name());
  EXPECT_FALSE(GLTexture::load_cached("", false).valid());

  const std::string missing = dir.file("missing.png");
  ::testing::internal::CaptureStderr();
  // The second call is answered from the cache, so the FAILED line appears exactly once.
  EXPECT_FALSE(GLTexture::load_cached(missing, false).valid());
  EXPECT_FALSE(GLTexture::load_cached(missing, false).valid());
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line = "Loading texture " + missing + " - FAILED";
  const std::size_t first = err.find(line);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(err.find(line, first + 1), std::string::npos);
}

// Three rows of two bytes: rows 0 and 2 swap and the middle row stays.
TEST(GLTexture, FlipRowsReversesRowOrder) {
  unsigned char rows[] = {1, 2, 3, 4, 5, 6};
  flip_rows(rows, 2, 3);
  EXPECT_EQ(std::vector<unsigned char>(rows, rows + 6),
            (std::vector<unsigned char>{5, 6, 3, 4, 1, 2}));
}

}  // namespace
}  // namespace gl
