// Test support for overlay views: an offscreen GL scene set up like the renderer's 2-D pass
// (viewport pixels, origin top left, y down, blending on), a media clock the test sets, and
// 1024 x 1024 atlases of flat coloured patches on transparency.
#pragma once

#include <GLES/gl.h>

#include <array>
#include <cstdint>
#include <vector>

#include "app/render/qb_view.h"
#include "app/render/testing/fake_screen_host.h"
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

// Stand-ins for the two overlay atlases as the capture widget uses them: "ui2" white where the
// flash patch lies; "ui3" with the footer strip green, the capture button red, the share hint
// blue and the add hint yellow, each patch the size the widget shows at ui_scale 1.
struct CaptureAtlases {
  CaptureAtlases();
  ~CaptureAtlases();
  CaptureAtlases(const CaptureAtlases&) = delete;
  CaptureAtlases& operator=(const CaptureAtlases&) = delete;
  GLuint ui2, ui3;
};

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

// A mode screen's surroundings: the scene at the host's viewport size, the capture atlases,
// the host and the session.
class ScreenTestBed {
 public:
  ScreenTestBed(int width, int height);

  // One camera frame: clear, advance the clock, the screen's per-frame entry, read back.
  void frame(QbView& screen, double advance_seconds);
  // Frames of 1/32 s (exact on the clock) until done() holds or max_frames have run; the
  // number run.
  template <typename Done>
  int frames_until(QbView& screen, Done done, int max_frames = 100) {
    int n = 0;
    while (n < max_frames && !done()) {
      frame(screen, 1.0 / 32);
      ++n;
    }
    return n;
  }

  OverlayScene scene;
  CaptureAtlases atlases;
  FakeUIHost host;
  FakeScreenSession session;
};

}  // namespace gl::testing
