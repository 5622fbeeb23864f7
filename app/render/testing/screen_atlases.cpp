#include "app/render/testing/screen_atlases.h"

#include "app/render/testing/overlay_scene.h"

namespace gl::testing {

GLuint initialization_atlas() {
  // Each patch is x, y, w, h in atlas pixels, then RGBA.
  return overlay_atlas({{1, 318, 4, 194, {0, 255, 0, 255}},
                        {340, 182, 340, 136, {255, 0, 0, 255}},
                        {680, 182, 340, 136, {0, 0, 255, 255}}});
}

GLuint map_builder_atlas() {
  return overlay_atlas({{1, 318, 4, 194, {0, 255, 0, 255}},
                        {0, 23, 510, 136, {255, 0, 0, 255}},
                        {510, 613, 510, 136, {255, 255, 0, 255}},
                        {37, 613, 374, 374, {0, 0, 255, 255}},
                        {552, 941, 84, 39, {255, 255, 255, 255}},
                        {45, 987, 35, 35, {255, 0, 255, 255}}});
}

}  // namespace gl::testing
