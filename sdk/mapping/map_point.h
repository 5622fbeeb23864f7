#pragma once

#include <TooN/TooN.h>

namespace slam {

struct MapPoint {
  TooN::Vector<3> position = TooN::Zeros;
};

}  // namespace slam
