// The link from a map point to one of its measurements: the key frame's position in the map's
// key-frame list and the measurement's position in that key frame. Positions, not ids, so they
// are rewritten whenever a key frame or measurement moves.
#pragma once

#include <cstdint>

namespace slam {

struct Observation {
  std::uint16_t keyframe_index = 0;
  std::uint16_t measurement_index = 0;
};

}  // namespace slam
