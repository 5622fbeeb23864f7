// A world's geometry: the terrain texture and four mesh layers (solid, cross, translucent,
// alpha_test), drawn in that fixed order with fixed GL state, leaving out the one group of cube
// faces that points the way the viewer looks. GL thread only, after the loader has finished.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "app/render/gl_texture.h"
#include "app/render/mesh_buffer.h"

namespace gl {

// Draw calls are cut at this many vertices.
constexpr std::int32_t kDrawBatch = 9000;

// The face group pointing along the viewing direction (mesh coordinates): the dominant axis,
// with ties going to the later axis (x, then y, then z).
int skipped_group(double x, double y, double z);

// The (first, count) ranges of a layer without group k: before it and after it; empty ranges
// left out.
std::vector<std::pair<std::int32_t, std::int32_t>> ranges_without_group(
    const std::array<std::int32_t, 6>& start, const std::array<std::int32_t, 6>& count, int k);

class WorldMesh {
 public:
  WorldMesh() = default;

  void set_texture(const GLTexture& texture) { texture_ = texture; }
  const GLTexture& texture() const { return texture_; }

  // The layer arrays, for the mesher.
  std::array<MeshArrays*, kMeshLayers> layer_arrays();
  MeshBuffer& buffer(int layer) { return buffers_[layer]; }
  void upload();

  // Draws the world for a viewer looking along (x, y, z) in mesh coordinates.
  void draw(double x, double y, double z);

 private:
  GLTexture texture_;
  std::array<MeshBuffer, kMeshLayers> buffers_;
};

}  // namespace gl
