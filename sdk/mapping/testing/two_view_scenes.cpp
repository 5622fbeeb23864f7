/*
 * Builds, once and on the first call, two views by running the two-view initialiser over 25
 * renderings of a tilted textured plane while the camera slides. Of the results the initialiser
 * accepts, it keeps the one with the most corner pairs. A function-local static holds the result
 * for the rest of the process, so every caller shares one object.
 */
#include "sdk/mapping/testing/two_view_scenes.h"

#include <cstdlib>

#include "sdk/vision/pyramid.h"
#include "sdk/vision/testing/plane_views.h"

namespace slam::testing {

const TwoViews& rendered_plane_views() {
  static const TwoViews views = [] {
    // Reseeds drand48 so the result does not depend on what used that generator earlier.
    srand48(2);
    const vision::CameraModel camera = vision::testing::plane_test_camera();
    const vision::testing::TexturedPlane plane = vision::testing::tilted_plane(3);
    BasicInitializer initializer;
    TwoViews v;
    for (int frame = 0; frame < 25; ++frame) {
      // Frame k sits at (-0.025k, -0.005k, 0) with no rotation, so frame 24 has moved 0.6 m along
      // x and 0.12 m along y.
      const TooN::SE3<double> pose(TooN::SO3<double>(),
                                   TooN::makeVector(-0.025 * frame, -0.005 * frame, 0.0));
      const auto pyramid = vision::testing::render_plane_pyramid(plane, camera, pose);
      const auto accepted = initializer.process_frame(pyramid, camera, TooN::makeVector(0, 1, 0),
                                                      TooN::makeVector(0, 0, 0), 1 / 30.0);
      // Later views see more corners at a useful angle: keep the one with the most.
      if (!accepted || initializer.corner_pairs().size() <= v.pairs.size()) continue;
      v.second_pose = *accepted;
      v.pairs = initializer.corner_pairs();
      v.ids = initializer.corner_ids();
      v.first = initializer.first_view_pyramid();
      v.second = pyramid;
    }
    return v;
  }();
  return views;
}

}  // namespace slam::testing
