/*
 * Grows vertex and colour capacity together, by the same count.
 */
#include "app/world/mesh_arrays.h"

void MeshArrays::reserve_more(std::size_t n) {
  vertices.reserve(vertices.size() + n);
  colours.reserve(colours.size() + n);
}
