#include "sdk/mapping/relocalizer.h"

#include <mutex>

namespace slam {

struct Relocalizer::Impl {
  std::mutex mutex;
  bool finished = false;
  std::optional<TooN::SE3<double>> result;
};

Relocalizer::Relocalizer() : impl_(std::make_shared<Impl>()) {}

void Relocalizer::add_map(const Map&) {}

void Relocalizer::add_keyframe(const Map&, int) {}

int Relocalizer::memory_size() const {
  return 536;
}

void Relocalizer::relocalize_async(std::shared_ptr<Map>, std::shared_ptr<SIFT::Pyramid>,
                                   const TooN::Vector<3>&, const vision::CameraModel&) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // With nothing indexed no pose can be found, so the search is over as soon as it starts.
  impl_->finished = true;
  impl_->result.reset();
}

bool Relocalizer::poll_result(std::optional<TooN::SE3<double>>& pose_world_to_camera) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->finished) return false;
  pose_world_to_camera = impl_->result;
  impl_->finished = false;
  impl_->result.reset();
  return true;
}

void Relocalizer::cancel() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->finished = false;
  impl_->result.reset();
}

}  // namespace slam
