/*
 * Sets up the 2-D overlay tests. It builds atlases of flat colour patches and a scene whose
 * projection matches the overlay pass, with a media clock that reads the test's now. A test bed
 * hands the atlases and viewport size to a fake host. It runs each frame as clear, advance,
 * update, then read back.
 */
#include "app/render/testing/overlay_scene.h"

#include <algorithm>

#include "app/render/gl_helpers.h"

namespace gl::testing {

GLuint overlay_atlas(const std::vector<AtlasPatch>& patches) {
  constexpr int kSide = 1024;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kSide) * kSide * 4, 0);
  for (const AtlasPatch& p : patches) {
    // Patches are clipped to the atlas, and later patches overwrite earlier ones.
    for (int y = std::max(0, p.y); y < std::min(kSide, p.y + p.h); ++y) {
      for (int x = std::max(0, p.x); x < std::min(kSide, p.x + p.w); ++x) {
        std::uint8_t* out = &pixels[(static_cast<std::size_t>(y) * kSide + x) * 4];
        for (int c = 0; c < 4; ++c) out[c] = p.rgba[c];
      }
    }
  }
  const GLuint texture = create_texture(pixels.data(), kSide, kSide, true, GL_RGBA);
  // GL applies this to the texture bound to GL_TEXTURE_2D. Nearest magnification keeps drawn
  // colours exact.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return texture;
}

CaptureAtlases::CaptureAtlases()
    : ui2(overlay_atlas({{0, 0, 48, 48, {255, 255, 255, 255}}})),
      ui3(overlay_atlas({{20, 398, 6, 116, {0, 255, 0, 255}},
                         {93, 340, 204, 84, {255, 0, 0, 255}},
                         {510, 798, 182, 72, {0, 0, 255, 255}},
                         {693, 798, 182, 72, {255, 255, 0, 255}}})) {}

// Copying is deleted, so each texture is deleted once.
CaptureAtlases::~CaptureAtlases() {
  glDeleteTextures(1, &ui2);
  glDeleteTextures(1, &ui3);
}

OverlayScene::OverlayScene(int width, int height)
    : GlTestScene(width, height), clock_([this] { return now; }) {
  use_overlay_pass();
}

OverlayScene::~OverlayScene() = default;

void OverlayScene::use_overlay_pass() {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Top and bottom are swapped, which puts the origin at the top left with y down.
  glOrthof(0, static_cast<float>(context().width()), static_cast<float>(context().height()), 0, -1,
           1);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // With depth off, overlay quads stack purely in drawing order.
  glDisable(GL_DEPTH_TEST);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_BLEND);
}

void OverlayScene::clear_and_advance(double seconds) {
  clear();
  now += seconds;
}

// Members build in declaration order, so the scene's GL context exists before the atlases create
// their textures.
ScreenTestBed::ScreenTestBed(int width, int height) : scene(width, height) {
  host.width = width;
  host.height = height;
  host.ui2 = atlases.ui2;
  host.ui3 = atlases.ui3;
}

void ScreenTestBed::frame(QbView& screen, double advance_seconds) {
  // The clock advances before update, so the screen sees the new time.
  scene.clear_and_advance(advance_seconds);
  screen.update(advance_seconds);
  scene.read_back();
}

}  // namespace gl::testing
