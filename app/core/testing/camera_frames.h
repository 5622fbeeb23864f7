// What the frame-loop tests of the core hand the application object as the shell would: a grey
// synthetic frame as the BGRA camera buffer, and sensor vectors as (x, y, z) arrays.
#pragma once

#include <TooN/TooN.h>

#include <array>
#include <cstdint>
#include <vector>

#include "sdk/core/image.h"

namespace core_testing {

std::vector<std::uint8_t> bgra_of(const vision::Image<unsigned char>& grey);

inline std::array<double, 3> array_of(const TooN::Vector<3>& v) {
  return {v[0], v[1], v[2]};
}

}  // namespace core_testing
