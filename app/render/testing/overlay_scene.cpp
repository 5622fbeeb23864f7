#include "app/render/testing/overlay_scene.h"

#include <algorithm>

#include "app/render/gl_helpers.h"

namespace gl::testing {

GLuint overlay_atlas(const std::vector<AtlasPatch>& patches) {
  constexpr int kSide = 1024;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kSide) * kSide * 4, 0);
  for (const AtlasPatch& p : patches) {
    for (int y = std::max(0, p.y); y < std::min(kSide, p.y + p.h); ++y) {
      for (int x = std::max(0, p.x); x < std::min(kSide, p.x + p.w); ++x) {
        std::uint8_t* out = &pixels[(static_cast<std::size_t>(y) * kSide + x) * 4];
        for (int c = 0; c < 4; ++c) out[c] = p.rgba[c];
      }
    }
  }
  const GLuint texture = create_texture(pixels.data(), kSide, kSide, true, GL_RGBA);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return texture;
}

OverlayScene::OverlayScene(int width, int height)
    : GlTestScene(width, height), clock_([this] { return now; }) {
  use_overlay_pass();
}

OverlayScene::~OverlayScene() = default;

void OverlayScene::use_overlay_pass() {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrthof(0, static_cast<float>(context().width()), static_cast<float>(context().height()), 0, -1,
           1);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_BLEND);
}

void OverlayScene::clear_and_advance(double seconds) {
  clear();
  now += seconds;
}

}  // namespace gl::testing
