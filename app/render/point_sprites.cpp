/*
 * Draws point clouds as translucent points and computes the image target's normalised extent.
 * draw_point_cloud sets a half-transparent tint, and draw_points brackets one GL_POINTS draw
 * between begin_point_sprites and the reverse of its state changes. The tint then ends as opaque
 * white.
 */
#include "app/render/point_sprites.h"

#include <GLES/glext.h>

void begin_point_sprites(const vexel_vector_3* points, bool keep_depth_test, float point_size,
                         GLuint texture) {
  glEnable(GL_BLEND);
  // The points carry positions only, so the texture-coordinate array is off during the draw and
  // switched back on after it.
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  if (!keep_depth_test) glDisable(GL_DEPTH_TEST);
  if (texture != 0) {
    glEnable(GL_POINT_SPRITE_OES);
    glBindTexture(GL_TEXTURE_2D, texture);
  } else {
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_POINT_SMOOTH);
  }
  glPointSize(point_size);
  glVertexPointer(3, GL_FLOAT, 0, points);
}

void draw_points(const vexel_vector_3* points, unsigned count, bool keep_depth_test,
                 float point_size, GLuint texture) {
  begin_point_sprites(points, keep_depth_test, point_size, texture);
  glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(count));
  // One is GL's default point size.
  glPointSize(1);
  if (texture != 0) {
    glDisable(GL_POINT_SPRITE_OES);
  } else {
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_POINT_SMOOTH);
  }
  if (!keep_depth_test) glEnable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
}

void draw_point_cloud(const VexelContainer* cloud, bool keep_depth_test, float point_size,
                      PointColour colour, GLuint texture) {
  if (cloud == nullptr || cloud->size == 0 || cloud->points == nullptr) return;
  glColor4f(colour.r, colour.g, colour.b, 0.5f);
  draw_points(cloud->points, cloud->size, keep_depth_test, point_size, texture);
  glColor4f(1, 1, 1, 1);
}

std::pair<double, double> image_target_extent(vexel_vector_2 size) {
  // Written with negations so that NaN sides also give (0, 0). Example: 640 by 480 gives (1,
  // 0.75).
  if (!(size.x > 0) || !(size.y > 0)) return {0, 0};
  return {1.0, static_cast<double>(size.y) / static_cast<double>(size.x)};
}

std::pair<double, double> image_target_extent() {
  return image_target_extent(vexel_get_map_image_size());
}
