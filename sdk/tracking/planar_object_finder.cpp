#include "sdk/tracking/planar_object_finder.h"

#include <stdexcept>

namespace slam {

struct PlanarObjectFinder::Impl {
  struct Target {
    std::shared_ptr<TargetImage> image;
    bool active = false;
  };
  std::map<std::string, Target> targets;
  std::vector<Detection> detections;
  bool device_moving_seen = false;
};

PlanarObjectFinder::PlanarObjectFinder() : impl_(std::make_shared<Impl>()) {}

void PlanarObjectFinder::add_target(const std::string& id, std::istream& in) {
  if (!in) throw std::runtime_error("cannot read image target " + id);
  Impl::Target target;
  target.image = std::make_shared<TargetImage>();
  impl_->targets[id] = target;
}

std::shared_ptr<TargetImage> PlanarObjectFinder::get_target(const std::string& id) const {
  auto it = impl_->targets.find(id);
  if (it == impl_->targets.end()) throw std::invalid_argument("invalid target_id");
  return it->second.image;
}

void PlanarObjectFinder::activate_target(const std::string& id) {
  auto it = impl_->targets.find(id);
  if (it != impl_->targets.end()) it->second.active = true;
}

void PlanarObjectFinder::deactivate_target(const std::string& id) {
  auto it = impl_->targets.find(id);
  if (it != impl_->targets.end()) it->second.active = false;
}

void PlanarObjectFinder::remove_target(const std::string& id) {
  impl_->targets.erase(id);
}

bool PlanarObjectFinder::is_target_active(const std::string& id) const {
  auto it = impl_->targets.find(id);
  return it != impl_->targets.end() && it->second.active;
}

void PlanarObjectFinder::scan(const std::shared_ptr<SIFT::Pyramid>&, const vision::CameraModel&,
                              bool device_moving) {
  impl_->device_moving_seen = impl_->device_moving_seen || device_moving;
}

std::optional<std::vector<PlanarObjectFinder::Detection>> PlanarObjectFinder::take_detections() {
  std::vector<Detection> found;
  found.swap(impl_->detections);
  return found;
}

void PlanarObjectFinder::clear_detections() {
  impl_->detections.clear();
}

}  // namespace slam
