// Deterministic smooth random texture for descriptor tests and benchmarks: random grey values
// on a coarse grid, bilinearly interpolated, so every neighbourhood has structure.
#pragma once

#include <cstdint>

#include "sdk/core/image.h"

namespace vision {
namespace testing {

// Fills `out` (any size) with grid values every `cell` pixels (cell >= 1) drawn from `seed`.
void fill_noise_texture(const ImageSlice<unsigned char>& out, int cell, std::uint32_t seed);

}  // namespace testing
}  // namespace vision
