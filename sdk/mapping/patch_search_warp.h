// Where to look for a key-frame measurement in a new view: the affine warp between the
// measurement's patch and the view, the pyramid level of the view to search at and the level
// of the key frame to take the template from, chosen so that the two patch areas agree within
// a factor of about 2.8. Pure function; poses are world to camera, positions in pixels.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include "sdk/core/camera_model.h"
#include "sdk/mapping/measurement.h"

namespace slam {

struct PatchSearchWarp {
  double determinant = 0;             // area ratio left after the level choice (see below)
  int search_level = 0;               // level of the current view to search at
  int source_level = 0;               // level of the key frame to take the template from
  double source_x = 0, source_y = 0;  // the measurement's position at source_level
  // Row-major 2 x 2: displacement at search_level of one source_level pixel right (first
  // column) and down (second column).
  double warp[4] = {1, 0, 0, 1};
};

// pose: the current view's world-to-camera pose; (u, v): the point's predicted level-0 pixel
// in the current view; m: the source measurement, whose warp points (one level-0 pixel right
// and below the point, in the world) are projected with the camera's distortion. Points
// behind the camera give a non-finite determinant, which callers' range tests reject.
PatchSearchWarp patch_search_warp(const TooN::SE3<double>& pose, double u, double v,
                                  const Measurement& m, const vision::CameraModel& camera);

// Level-0 pixel position of a position at `level`, and back: pixel centres line up, so level l
// pixel x covers level-0 pixels x 2^l to x 2^l + 2^l - 1.
TooN::Vector<2> level_zero_position(double x, double y, int level);
TooN::Vector<2> level_position(const TooN::Vector<2>& level_zero, int level);

}  // namespace slam
