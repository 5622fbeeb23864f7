// Test support for overlay views: an offscreen GL scene set up like the renderer's 2-D pass
// (viewport pixels, origin top left, y down, blending on), a media clock the test sets, and
// 1024 x 1024 atlases of flat coloured patches on transparency.
#pragma once

#include <GLES/gl.h>

#include <array>
#include <cstdint>
#include <vector>

#include "app/render/testing/gl_test_scene.h"
#include "sdk/core/media_time.h"

namespace gl::testing {

struct AtlasPatch {
  int x, y, w, h;  // atlas pixels
  std::array<std::uint8_t, 4> rgba;
};

// Transparent black except the patches (later ones over earlier ones); nearest filtering both
// ways, so a 1:1 drawn patch reads back exactly. The caller deletes the texture.
GLuint overlay_atlas(const std::vector<AtlasPatch>& patches);

class OverlayScene : public GlTestScene {
 public:
  // The clock starts at 100 s (0 would read as "no move" to a view).
  OverlayScene(int width, int height);
  ~OverlayScene();

  // The 2-D pass again (tests that draw something else in between).
  void use_overlay_pass();
  // Clears to black, then advances the clock by seconds.
  void clear_and_advance(double seconds);

  double now = 100;

 private:
  vision::ScopedMediaClock clock_;
};

}  // namespace gl::testing
