// The SDK's point cloud drawn as translucent point sprites (or smooth points without a sprite
// texture), and the normalised size of the tracked image target. The drawing leaves the GL
// state as the renderer keeps it between steps: texturing on, blending off, depth test on,
// texture-coordinate array on. GL thread only; the extent reads the SDK (main thread).
#pragma once

#include <GLES/gl.h>

#include <utility>

#include "sdk/engine/vexel.h"

// The app's current point cloud as the renderer reads it: a count and that many points of
// three floats in SDK world units, tightly packed. The points are owned elsewhere (the SDK's
// cloud record, which the application object keeps and releases).
struct VexelContainer {
  unsigned size = 0;
  const vexel_vector_3* points = nullptr;
};

struct PointColour {
  float r = 1, g = 1, b = 1;
};

// With at least one point: colour (r, g, b, 0.5), the points, then opaque white. An empty or
// null container changes no state at all.
void draw_point_cloud(const VexelContainer* cloud, bool keep_depth_test, float point_size,
                      PointColour colour, GLuint texture);
// begin_point_sprites, one point draw, then the state restored in reverse.
void draw_points(const vexel_vector_3* points, unsigned count, bool keep_depth_test,
                 float point_size, GLuint texture);
void begin_point_sprites(const vexel_vector_3* points, bool keep_depth_test, float point_size,
                         GLuint texture);

// (1, height / width) of the map's first key-frame image (the target picture for an image
// target), (0, 0) when either side is not positive or there is no map.
std::pair<double, double> image_target_extent();
// The same from a given image size.
std::pair<double, double> image_target_extent(vexel_vector_2 size);
