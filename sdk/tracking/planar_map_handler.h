// Planar maps and virtual cameras of image targets, built on first use and cached per target.
// Used from the frame thread. This version has no map model to build from, so it gives no
// maps; the planar-map builder replaces it behind the same operations.
#pragma once

#include <memory>

#include "sdk/core/camera_model.h"

namespace slam {

class Map;
struct TargetImage;

class PlanarMapHandler {
 public:
  PlanarMapHandler();

  void clear();
  // A fresh copy of the target's planar map; null while no map can be built.
  std::shared_ptr<Map> map_for_target(const std::shared_ptr<TargetImage>& target, double width,
                                      double height);
  vision::CameraModel camera_for_target(const std::shared_ptr<TargetImage>& target);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace slam
