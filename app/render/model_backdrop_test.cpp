// test-labels: gl
#include "app/render/model_backdrop.h"

#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/render/testing/gl_test_scene.h"
#include "app/render/testing/top_down_view.h"

namespace {

using gl::testing::GlTestScene;
using gl::testing::solid_texture;
using gl::testing::use_top_down_view;

const ModelBackdrop::Extent kExtent{1, 0.75};
const TooN::SE3<float> kIdentity;

TEST(ModelBackdrop, BoxIsAHundredthWiderThanTheHoleAndSkyShowsAClampedBand) {
  ModelBackdrop b;
  const std::array<float, 3> box = b.box_scale_for(kExtent);
  EXPECT_NEAR(box[0], 2.02f, 1e-6);
  EXPECT_FLOAT_EQ(box[1], 2.0f);
  EXPECT_NEAR(box[2], 0.7575f, 1e-6);

  struct Case {
    float scale, top, bottom;
  };
  for (const Case& c : {Case{0.8f, 1.125f, -0.125f}, Case{1.0f, 1.0f, 0.0f}}) {
    b.set_sky_scale(c.scale);
    const std::array<float, 8> t = b.sky_texcoords(kExtent, kIdentity);
    EXPECT_FLOAT_EQ(t[1], c.top);
    EXPECT_FLOAT_EQ(t[3], c.top);
    EXPECT_FLOAT_EQ(t[5], c.bottom);
    EXPECT_FLOAT_EQ(t[7], c.bottom);
  }
  // A downloaded scale of zero (or worse) must not put the rows at infinity.
  for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    b.set_sky_scale(bad);
    EXPECT_EQ(b.sky_scale(), ModelBackdrop::kMinSkyScale);
    for (float v : b.sky_texcoords(kExtent, kIdentity)) EXPECT_TRUE(std::isfinite(v));
  }
  // A camera moved along the third rotation column slides the band.
  b.set_sky_scale(1);
  const TooN::SE3<float> moved(TooN::SO3<float>(), TooN::makeVector(0.f, 0.f, 0.5f));
  EXPECT_FLOAT_EQ(b.sky_texcoords(kExtent, moved)[1], 1.0f - 0.375f);
}

class BackdropScene : public ::testing::Test {
 protected:
  BackdropScene() : scene(64, 64) {
    use_top_down_view();
    glEnable(GL_DEPTH_TEST);
    scene.clear();
  }
  // Where a point of the plane shows: x to the right, z down, both from -1 to 1.
  std::array<int, 4> at(float x, float z) const {
    return scene.pixel(static_cast<int>((x + 1) * 32), static_cast<int>((z + 1) * 32));
  }
  // A flat square at height y covering the whole view, in the texture bound now.
  static void draw_plane(float y) {
    const GLfloat v[12] = {-1, y, -1, 1, y, -1, 1, y, 1, -1, y, 1};
    const GLfloat t[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    glVertexPointer(3, GL_FLOAT, 0, v);
    glTexCoordPointer(2, GL_FLOAT, 0, t);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  }
  GlTestScene scene;
  ModelBackdrop backdrop;
};

TEST_F(BackdropScene, OccluderHidesWorldBelowTheSurfaceOutsideTheHoleOnly) {
  backdrop.set_background(2);
  backdrop.set_render_frame(false);
  backdrop.render(kExtent, kIdentity);
  // Background 2 draws neither box nor sky: the hole stays clear.
  scene.read_back();
  EXPECT_EQ(at(0, 0), (std::array<int, 4>{0, 0, 0, 255}));

  const GLuint green = solid_texture(0, 255, 0);
  draw_plane(-0.5f);  // under the surface
  scene.read_back();
  EXPECT_EQ(at(0, 0)[1], 255);        // through the hole
  EXPECT_EQ(at(0.4f, 0.3f)[1], 255);  // just inside its corner
  EXPECT_EQ(at(0.6f, 0)[1], 0);       // beside it
  EXPECT_EQ(at(0, 0.45f)[1], 0);      // beyond its short side
  draw_plane(0.5f);                   // above the surface: never hidden
  scene.read_back();
  EXPECT_EQ(at(0.8f, 0.8f)[1], 255);
  glDeleteTextures(1, &green);
}

TEST_F(BackdropScene, LeavesTheStateTheWorldExpects) {
  for (int background : {0, 1, 2}) {
    for (bool frame : {false, true}) {
      backdrop.set_background(background);
      backdrop.set_render_frame(frame);
      backdrop.render(kExtent, kIdentity);
      GLboolean mask[4] = {}, depth_mask = GL_FALSE;
      glGetBooleanv(GL_COLOR_WRITEMASK, mask);
      glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask);
      EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
      EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
      EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
      EXPECT_TRUE(depth_mask && mask[0] && mask[1] && mask[2] && mask[3]);
    }
  }
}

TEST_F(BackdropScene, SkyFillsTheHoleAndAnEmptyTextureDrawsWithNone) {
  const GLuint blue = solid_texture(0, 0, 255);
  backdrop.set_sky_texture(gl::GLTexture());
  backdrop.set_background(0);
  backdrop.set_render_frame(false);
  glBindTexture(GL_TEXTURE_2D, blue);
  backdrop.render(kExtent, kIdentity);
  scene.read_back();
  // No texture: plain white, not the blue that was bound before.
  EXPECT_EQ(at(0, 0), (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_EQ(at(0.7f, 0)[0], 0);

  gl::GLTexture sky = gl::GLTexture::create(GL_RGBA, 2, 2, GL_REPEAT, GL_NEAREST, GL_NEAREST, false,
                                            false, GL_UNSIGNED_BYTE, GL_TEXTURE_2D);
  const unsigned char red[16] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  sky.sub_image(red, 2, 2, GL_UNSIGNED_BYTE, 0, 0);
  backdrop.set_sky_texture(sky);
  GLint wrap = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap);
  EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
  scene.clear();
  backdrop.render(kExtent, kIdentity);
  scene.read_back();
  EXPECT_EQ(at(0, 0), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(at(0.45f, 0.33f)[0], 255);
  EXPECT_EQ(at(0.55f, 0)[0], 0);
  glDeleteTextures(1, &blue);
}

}  // namespace
