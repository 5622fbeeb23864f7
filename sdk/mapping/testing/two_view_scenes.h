// Two views of a rendered textured plane and what the two-view initialiser accepted between
// them, for tests and benchmarks of the first map's building. Deterministic; built once.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <memory>
#include <vector>

#include "sdk/mapping/basic_initializer.h"

namespace slam::testing {

struct TwoViews {
  TooN::SE3<double> second_pose;  // first camera to second, unit baseline
  std::vector<BasicInitializer::CornerPair> pairs;
  std::vector<int> ids;
  std::shared_ptr<SIFT::Pyramid> first, second;
  // Gravity in each view's camera frame.
  TooN::Vector<3> first_gravity = TooN::makeVector(0.0, 1.0, 0.0);
  TooN::Vector<3> second_gravity = TooN::makeVector(0.0, 1.0, 0.0);
};

// The initialiser run over vision::testing::tilted_plane(3) seen by plane_test_camera()
// while the camera slides sideways; of the views it accepts, the one with the most pairs.
const TwoViews& rendered_plane_views();

}  // namespace slam::testing
