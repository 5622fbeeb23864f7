// test-labels: gl
#include "app/render/point_sprites.h"

#include <GLES/glext.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/render/gl_helpers.h"
#include "app/render/testing/gl_test_scene.h"

namespace {

using gl::testing::GlTestScene;

// The state draw_point_cloud touches, current colour included, compared before and after a draw to
// check that it is restored.
struct Snapshot {
  bool blend, depth, texture, sprite, smooth, coord_array;
  float point_size;
  std::array<float, 4> colour;
  bool operator==(const Snapshot& o) const {
    return blend == o.blend && depth == o.depth && texture == o.texture && sprite == o.sprite &&
           smooth == o.smooth && coord_array == o.coord_array && point_size == o.point_size &&
           colour == o.colour;
  }
};

Snapshot snapshot() {
  Snapshot s{};
  s.blend = glIsEnabled(GL_BLEND);
  s.depth = glIsEnabled(GL_DEPTH_TEST);
  s.texture = glIsEnabled(GL_TEXTURE_2D);
  s.sprite = glIsEnabled(GL_POINT_SPRITE_OES);
  s.smooth = glIsEnabled(GL_POINT_SMOOTH);
  s.coord_array = glIsEnabled(GL_TEXTURE_COORD_ARRAY);
  glGetFloatv(GL_POINT_SIZE, &s.point_size);
  glGetFloatv(GL_CURRENT_COLOR, s.colour.data());
  return s;
}

TEST(PointSprites, DrawTranslucentSpritesAndLeaveTheStateAsFound) {
  GlTestScene scene(16, 16);
  const std::vector<unsigned char> white(4 * 4 * 4, 255);
  const GLuint sprite = gl::create_texture(white.data(), 4, 4, true, GL_RGBA);
  // The renderer's set-up: sprite coordinates across each point, blending by alpha.
  glTexEnvi(GL_POINT_SPRITE_OES, GL_COORD_REPLACE_OES, GL_TRUE);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  const vexel_vector_3 point{8.0f, 8.0f, 0};
  const VexelContainer cloud{1, &point};
  // Covers both branches, a sprite texture and smooth untextured points, each with and without
  // keeping the depth test.
  for (GLuint texture : {sprite, 0u}) {
    for (bool keep_depth : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "texture " << texture << " keep depth " << keep_depth);
      // GL_ALWAYS lets the point pass whether or not draw_point_cloud keeps the test, so every
      // case draws it.
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_ALWAYS);
      scene.clear();
      const Snapshot before = snapshot();
      draw_point_cloud(&cloud, keep_depth, 6, {1.0f, 0.5f, 0.0f}, texture);
      const Snapshot after = snapshot();
      // Holds only while the colour before was opaque white. draw_point_cloud always ends with
      // white, and white is GL's initial colour.
      EXPECT_TRUE(after == before);
      scene.read_back();
      const std::array<int, 4> p = scene.pixel(8, 7);
      if (texture != 0) {
        // Half of (255, 128, 0) over black.
        EXPECT_NEAR(p[0], 128, 3);
        EXPECT_NEAR(p[1], 64, 3);
      } else {
        // Smooth points weigh alpha by the driver's own coverage: only the tint is certain.
        EXPECT_GT(p[0], 100);
        EXPECT_NEAR(p[1], p[0] / 2, 3);
      }
      // The tint has no blue, and a pixel far from the point stays black.
      EXPECT_EQ(p[2], 0);
      EXPECT_EQ(scene.pixel(1, 1)[0], 0);
    }
  }
  // Restores GL's default depth function for later tests.
  glDepthFunc(GL_LESS);
  glDeleteTextures(1, &sprite);
}

TEST(PointSprites, AnEmptyCloudTouchesNothingNotEvenTheColour) {
  GlTestScene scene(4, 4);
  // A colour other than white, so a call that set the colour would change the snapshot.
  glColor4f(0.25f, 0.5f, 0.75f, 1);
  const Snapshot before = snapshot();
  const VexelContainer empty;
  draw_point_cloud(&empty, false, 32, {0.9f, 0.95f, 1.0f}, 0);
  // A null pointer takes the same early return as an empty cloud.
  draw_point_cloud(nullptr, false, 32, {0.9f, 0.95f, 1.0f}, 0);
  EXPECT_TRUE(snapshot() == before);
  // Back to white, as other drawing expects.
  glColor4f(1, 1, 1, 1);
}

TEST(PointSprites, TargetExtentIsOneByTheAspectOrNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    vexel_vector_2 size;
    std::pair<double, double> extent;
  };
  for (const Case& c :
       {Case{{640, 480}, {1.0, 0.75}}, Case{{480, 640}, {1.0, 640.0 / 480}}, Case{{0, 480}, {0, 0}},
        Case{{640, 0}, {0, 0}}, Case{{-640, -480}, {0, 0}}, Case{{nan, 480}, {0, 0}}}) {
    EXPECT_EQ(image_target_extent(c.size), c.extent) << c.size.x << " x " << c.size.y;
  }
  // Without an SDK instance there is no map.
  EXPECT_EQ(image_target_extent(), (std::pair<double, double>{0, 0}));
}

}  // namespace
