// Planar maps of image targets: one key frame that sees the target picture through a virtual
// camera, and points on the picture's plane at its strongest corners, built once per target
// (keyed by the picture's pyramid) and copied out whenever tracking of the target starts.
// Frame thread only. The plane lies at depth e in front of the virtual camera, where the
// picture spans the physical width (or height) given at the first request.
#pragma once

#include <map>
#include <memory>

#include "sdk/core/camera_model.h"
#include "sdk/vision/occupancy_grid.h"
#include "sdk/vision/pyramid.h"

namespace slam {

class Map;

class PlanarMapHandler {
 public:
  PlanarMapHandler();

  void clear();
  // A fresh copy of the target's planar map, built at these physical sizes on the first
  // request (later sizes are ignored). A target whose picture has no pixels is refused
  // (std::invalid_argument).
  std::shared_ptr<Map> map_for_target(const std::shared_ptr<SIFT::Pyramid>& target, double width,
                                      double height);
  // The target's virtual camera; builds the map at size 1 first when there is none yet.
  vision::CameraModel camera_for_target(const std::shared_ptr<SIFT::Pyramid>& target);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace slam
