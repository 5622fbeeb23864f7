// test-labels: gl
#include "platform/gl_context.h"

#include <gtest/gtest.h>

namespace gl {
namespace {

// Fills red, then paints the bottom GL row green; after the flip, pixel 0 must be red and the last
// row green.
TEST(GlContext, ClearsAndReadsBackTopRowFirst) {
  GlContext context(8, 4);
  EXPECT_NE(glGetString(GL_VERSION), nullptr);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // Paint the bottom GL row green with a scissored clear: it must come back as the last row.
  glEnable(GL_SCISSOR_TEST);
  // An 8x1 box at the origin covers only GL row 0, the bottom row.
  glScissor(0, 0, 8, 1);
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  const std::vector<std::uint8_t> px = context.read_pixels();
  // 8 wide by 4 high by 4 bytes gives 128 bytes.
  ASSERT_EQ(px.size(), 8u * 4 * 4);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[1], 0);
  // The last row starts after 3 rows of 8 pixels of 4 bytes, at byte 96.
  const std::size_t last_row = 3 * 8 * 4;
  EXPECT_EQ(px[last_row + 0], 0);
  EXPECT_EQ(px[last_row + 1], 255);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GlContext, RenderbufferSizeAnswersAndDepthIsSixteenBits) {
  GlContext context(64, 32);
  GLint w = 0, h = 0, depth_bits = 0;
  // Answers for the bound renderbuffer, which is the colour buffer because the constructor binds
  // it last.
  extensions().get_renderbuffer_parameter(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_WIDTH_OES, &w);
  extensions().get_renderbuffer_parameter(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_HEIGHT_OES, &h);
  // Reads the depth size of the bound framebuffer, whose depth attachment is 16-bit.
  glGetIntegerv(GL_DEPTH_BITS, &depth_bits);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 32);
  EXPECT_EQ(depth_bits, 16);
  EXPECT_NE(extensions().map_buffer, nullptr);
}

TEST(GlContext, RefusesSizesOutOfRange) {
  // Both throw before any EGL call is made.
  EXPECT_THROW(GlContext(0, 10), std::invalid_argument);
  EXPECT_THROW(GlContext(10, -1), std::invalid_argument);
}

}  // namespace
}  // namespace gl
