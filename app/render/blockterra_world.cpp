#include "app/render/blockterra_world.h"

#include <cmath>
#include <stdexcept>

#include "sdk/core/config_store.h"

namespace {

// The window is 10 x 10 chunks of 16 blocks of 64 mesh units; the offset centres it.
constexpr float kWindowHalfWidth = 5 * 16 * 64;

}  // namespace

BlockterraWorld::BlockterraWorld(const std::string& region_path, const BlockDefLib& blocks,
                                 const gl::GLTexture& texture, int ymin, int ymax)
    : blocks_(blocks), region_(region_path) {
  if (ymax < ymin) throw std::invalid_argument("world height range is upside down");
  mesh_.set_texture(texture);
  window_.ymin = ymin;
  window_.ymax = ymax;
  transform_ = WorldTransform(-kWindowHalfWidth, 0, -kWindowHalfWidth);
}

void BlockterraWorld::render(double x, double y, double z) {
  transform_.apply();
  // Into the mesh's own axes: the transpose of the placement's rotation.
  const Mat3d r = transform_.rotation();
  const double mx = r[0][0] * x + r[1][0] * y + r[2][0] * z;
  const double my = r[0][1] * x + r[1][1] * y + r[2][1] * z;
  const double mz = r[0][2] * x + r[1][2] * y + r[2][2] * z;
  mesh_.draw(mx, my, mz);
}

double BlockterraWorld::radius() const {
  const double h = window_.ymax - window_.ymin;
  const double w = window_.width, d = window_.depth;
  return 0.5 * 64 * std::sqrt(h * h + w * w + d * d);
}

BlockterraWorldLoader::BlockterraWorldLoader(std::shared_ptr<BlockterraWorld> world)
    : world_(std::move(world)),
      window_loader_(world_->region(), world_->blocks(), world_->mesh().layer_arrays(),
                     world_->window()) {}

void BlockterraWorldLoader::load() {
  const int budget = vision::global_config.get_int("blockterra.max_world_triangles", 20000000);
  // A negative setting reads as no limit, as an unsigned budget.
  window_loader_.load(static_cast<std::uint32_t>(budget), progress, &cancelled_);
}

void BlockterraWorldLoader::finish() {
  world_->mesh().upload();
  if (progress) progress(1.0);
}
