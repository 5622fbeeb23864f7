/*
 * Implements the relocaliser as one flag behind a mutex. relocalize_async sets search_finished at
 * once, and poll_result reports the flag, clears it and hands back an empty pose, so each queued
 * search is reported exactly once and never with a pose. cancel clears the flag. The index calls
 * do nothing, and the memory estimate is a constant.
 */
#include "sdk/tracking/relocalizer.h"

#include <mutex>

namespace slam {

namespace {
// The fixed part of the relocaliser's memory estimate, index excluded.
constexpr int kFixedBytes = 536;
}  // namespace

struct Relocalizer::Impl {
  std::mutex mutex;
  bool search_finished = false;
};

// Impl is held through a shared_ptr, so copies of a Relocalizer share one mutex and one flag.
Relocalizer::Relocalizer() : impl_(std::make_shared<Impl>()) {}

void Relocalizer::add_map(const Map&) {}

void Relocalizer::add_keyframe(const Map&, int) {}

int Relocalizer::memory_size() const { return kFixedBytes; }

void Relocalizer::relocalize_async(std::shared_ptr<Map>, std::shared_ptr<SIFT::Pyramid>,
                                   const TooN::Vector<3>&, const vision::CameraModel&) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->search_finished = true;
}

bool Relocalizer::poll_result(std::optional<TooN::SE3<double>>& pose_world_to_camera) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->search_finished) return false;
  impl_->search_finished = false;
  // Every finished search is reported as "no pose found", so any pose the caller passed in is
  // cleared.
  pose_world_to_camera.reset();
  return true;
}

void Relocalizer::cancel() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->search_finished = false;
}

}  // namespace slam
