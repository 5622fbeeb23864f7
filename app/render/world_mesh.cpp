/*
 * Draws a world mesh layer by layer while leaving out one face group per layer. The group is
 * chosen from the view direction. Each layer's vertex array is split into the ranges before and
 * after that group, and both ranges are drawn in batches of kDrawBatch.
 */
#include "app/render/world_mesh.h"

#include <cmath>

namespace gl {

int skipped_group(double x, double y, double z) {
  const double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
  // Group 0 is positive x and 1 negative, 4 and 5 are y, 2 and 3 are z. Strict comparisons make
  // ties go later: (1, 1, 0.5) gives 4 and (1, 1, 1) gives 2.
  if (ax > ay && ax > az) return x < 0 ? 1 : 0;
  if (ay > az) return y < 0 ? 5 : 4;
  return z < 0 ? 3 : 2;
}

std::vector<std::pair<std::int32_t, std::int32_t>> ranges_without_group(
    const std::array<std::int32_t, 6>& start, const std::array<std::int32_t, 6>& count, int k) {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  // For k > 0 this is the end of group k - 1, which equals start[k] only if the groups are
  // contiguous. Later groups are summed into one range starting at start[k + 1]. For example,
  // starts 12, 18, 18, 30, 36, 42 with counts 6, 0, 12, 6, 6, 6 and k = 2 give (0, 18) and (30,
  // 18).
  const std::int32_t before = k == 0 ? start[0] : start[k - 1] + count[k - 1];
  if (before > 0) out.emplace_back(0, before);
  if (k < 5) {
    std::int32_t after = 0;
    for (int g = k + 1; g < 6; ++g) after += count[g];
    if (after > 0) out.emplace_back(start[k + 1], after);
  }
  return out;
}

std::array<MeshArrays*, kMeshLayers> WorldMesh::layer_arrays() {
  std::array<MeshArrays*, kMeshLayers> out{};
  // Pointers into the buffers' own arrays, so the mesher writes straight into what upload later
  // sends.
  for (int l = 0; l < kMeshLayers; ++l) out[l] = &buffers_[l].arrays;
  return out;
}

void WorldMesh::upload() {
  for (MeshBuffer& b : buffers_) b.upload();
}

void WorldMesh::draw(double x, double y, double z) {
  texture_.bind();
  const int k = skipped_group(x, y, z);
  auto draw_without_k = [k](MeshBuffer& b) {
    // The groups are recorded before the upload frees the arrays, so read them first.
    const auto ranges = ranges_without_group(b.arrays.group_start, b.arrays.group_count, k);
    for (const auto& [first, count] : ranges) b.draw(first, count, kDrawBatch);
  };
  // The order sets state. Culling is on for solid, translucent and alpha-test. Blending is
  // switched only around a non-empty translucent layer. The cross layer is drawn whole, with no
  // group skipped, culling off and alpha test still on.
  glEnable(GL_CULL_FACE);
  draw_without_k(buffers_[kLayerSolid]);
  if (buffers_[kLayerTranslucent].vertex_count() > 0) {
    glEnable(GL_BLEND);
    draw_without_k(buffers_[kLayerTranslucent]);
    glDisable(GL_BLEND);
  }
  glEnable(GL_ALPHA_TEST);
  draw_without_k(buffers_[kLayerAlphaTest]);
  glDisable(GL_CULL_FACE);
  MeshBuffer& cross = buffers_[kLayerCross];
  cross.draw(0, cross.vertex_count(), kDrawBatch);
  glDisable(GL_ALPHA_TEST);
}

}  // namespace gl
