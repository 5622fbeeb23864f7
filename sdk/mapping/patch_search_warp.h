// The affine warp that carries a measurement's patch from its key frame into another view at
// a predicted position, with the pyramid levels to search in and to sample from so that the
// two patches cover about the same area. Pure function; positions in pixels, levels 0-4.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include "sdk/core/camera_model.h"
#include "sdk/mapping/measurement.h"

namespace slam {

struct PatchSearchWarp {
  double area_ratio = 0;  // target area over source area after the level choice
  int search_level = 0;   // level of the view to search in
  int source_level = 0;   // level of the measurement's key frame to sample from
  double source_x = 0;    // the measurement's position at the source level
  double source_y = 0;
  double matrix[4] = {0, 0, 0, 0};  // source-level steps to search-level steps, row order
};

// Projects the measurement's warp points through pose and camera (the view's) around the
// predicted level-0 position. Callers accept only area ratios in [0.25, 4]; a warp point at
// or behind the camera gives a ratio outside it (NaN).
PatchSearchWarp patch_search_warp(const TooN::SE3<double>& pose_world_to_camera,
                                  const TooN::Vector<2>& predicted, const Measurement& source,
                                  const vision::CameraModel& camera);

// Level-0 pixel position of a level-l position, and back.
TooN::Vector<2> level_zero_position(double x, double y, int level);
TooN::Vector<2> level_position(const TooN::Vector<2>& level_zero, int level);

}  // namespace slam
