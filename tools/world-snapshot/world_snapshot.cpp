/*
 * Renders a 10 by 10 chunk window of a region file offscreen and returns its pixels, driving the
 * app's engine through one session. Options are checked first, then the GL context is made, so
 * that each later GL call and engine step has a current context. The engine loads the atlas and
 * the world cut to the y range, the window and any triangle budget are set, and the loader's
 * worker step runs on a second thread before its finish step runs here. An orthographic, rotated
 * view is then drawn and read back.
 */
#include "tools/world-snapshot/world_snapshot.h"

#include <GLES/gl.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <stdexcept>

#include "app/render/tervala_engine.h"
#include "platform/gl_context.h"
#include "sdk/core/config_store.h"

namespace {

// The view radius turns blocks into mesh units by 64 and then divides by this, and the modelview
// scale below divides mesh coordinates by the same value, so both end up in one unit.
constexpr float kMeshUnitsPerSdkUnit = 3200;
constexpr int kWindowChunks = 10;
constexpr int kRegionChunks = 32;

// The window spans 10 of the region's 32 chunks, so its start must be 0..22; a start of 23 would
// end at chunk 33. The ranges also keep the uint8_t casts below exact.
void check(const SnapshotOptions& o) {
  if (o.window_x < 0 || o.window_z < 0 || o.window_x > kRegionChunks - kWindowChunks ||
      o.window_z > kRegionChunks - kWindowChunks)
    throw std::invalid_argument("window must start at chunk 0..22");
  if (o.ymin < 0 || o.ymax > 255 || o.ymax < o.ymin)
    throw std::invalid_argument("y range must lie in 0..255 with ymin <= ymax");
  if (!std::isfinite(o.azimuth_degrees) || !std::isfinite(o.elevation_degrees))
    throw std::invalid_argument("view angles must be finite");
}

// The renderer's fixed GL state for world drawing.
void set_world_state() {
  glEnable(GL_TEXTURE_2D);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glCullFace(GL_BACK);
  glAlphaFunc(GL_GREATER, 0.5f);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

}  // namespace

Snapshot render_world_snapshot(const SnapshotOptions& o) {
  check(o);
  gl::GlContext context(o.width, o.height);
  TervalaEngine engine(o.resource_dir);
  engine.load_texture(o.resource_dir);
  auto loader = engine.load_world(o.region_path, static_cast<std::uint8_t>(o.ymin),
                                  static_cast<std::uint8_t>(o.ymax));
  const std::shared_ptr<BlockterraWorld> world = engine.world();
  WorldWindow& window = world->window();
  window.x0 = static_cast<std::uint8_t>(o.window_x);
  window.x1 = static_cast<std::uint8_t>(o.window_x + kWindowChunks);
  window.z0 = static_cast<std::uint8_t>(o.window_z);
  window.z1 = static_cast<std::uint8_t>(o.window_z + kWindowChunks);
  // A negative budget leaves the stored setting alone; any other value is written under that key
  // as text before loading.
  if (o.triangle_budget >= 0)
    vision::global_config.set_string("blockterra.max_world_triangles",
                                     std::to_string(o.triangle_budget));

  // The worker step on its own thread, as the session runs it; the upload here.
  std::async(std::launch::async, [&loader] { loader->load(); }).get();
  // Runs on this thread, which holds the GL context.
  loader->finish();
  engine.show_world(false);

  set_world_state();
  glClearColor(0.62f, 0.76f, 0.95f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  // An orthographic view around the shown box (half its diagonal in blocks), centred half way
  // up.
  const double h = o.ymax - o.ymin, side = 16.0 * kWindowChunks;
  // Half the space diagonal of the 160 by 160 by h block box bounds the box from any angle. With
  // ymin 0 and ymax 127 this is 0.5*64*sqrt(16129+51200), about 8304 mesh units, so r is about
  // 2.6.
  const float r =
      static_cast<float>(0.5 * 64 * std::sqrt(h * h + 2 * side * side)) / kMeshUnitsPerSdkUnit;
  // Widening only the horizontal extent keeps blocks square in a non-square image.
  const float aspect = static_cast<float>(o.width) / static_cast<float>(o.height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Depth runs from -4r to 4r, so nothing inside the radius is clipped.
  glOrthof(-r * aspect, r * aspect, -r, r, -4 * r, 4 * r);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  // Texture coordinates from the meshes are divided by 32768 before sampling.
  glScalef(1.0f / 32768, 1.0f / 32768, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // Vertices turn by the azimuth about the up axis first and then tilt by the elevation, so an
  // elevation of 90 looks straight down.
  glRotatef(static_cast<float>(o.elevation_degrees), 1, 0, 0);
  glRotatef(static_cast<float>(-o.azimuth_degrees), 0, 1, 0);
  GLfloat m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  // The eye looks along -z; in the world that is minus the third row of the rotation.
  const double view[3] = {-m[2], -m[6], -m[10]};
  // With the y range 0..15 this is 15*64/2/3200 = 0.15. Because it is translated before the scale,
  // it is in the scaled units, and it moves half the shown height to the origin.
  const float centre_y = static_cast<float>(o.ymax - o.ymin) * 64 / 2 / kMeshUnitsPerSdkUnit;
  glTranslatef(0, -centre_y, 0);
  glScalef(1 / kMeshUnitsPerSdkUnit, 1 / kMeshUnitsPerSdkUnit, 1 / kMeshUnitsPerSdkUnit);
  // The engine gets the eye's direction in world axes, taken before the translate and scale.
  engine.render(view[0], view[1], view[2]);
  glFinish();

  Snapshot out;
  out.width = o.width;
  out.height = o.height;
  out.rgba = context.read_pixels();
  // The engine is declared after the context, so it is also destroyed before the context.
  engine.clear_world();
  return out;
}
