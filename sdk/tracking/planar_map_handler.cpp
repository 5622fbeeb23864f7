#include "sdk/tracking/planar_map_handler.h"

#include "sdk/tracking/planar_object_finder.h"

namespace slam {

struct PlanarMapHandler::Impl {};

PlanarMapHandler::PlanarMapHandler() : impl_(std::make_shared<Impl>()) {}

void PlanarMapHandler::clear() {}

std::shared_ptr<Map> PlanarMapHandler::map_for_target(const std::shared_ptr<TargetImage>&, double,
                                                      double) {
  return nullptr;
}

vision::CameraModel PlanarMapHandler::camera_for_target(const std::shared_ptr<TargetImage>&) {
  return vision::CameraModel();
}

}  // namespace slam
