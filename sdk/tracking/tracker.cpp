#include "sdk/tracking/tracker.h"

#include <algorithm>

namespace slam {

struct Tracker::Impl {
  std::shared_ptr<Map> map;
  TooN::SE3<double> pose;
  int closest_keyframe_id = -1;
  int frame_count = 0;
  int good_frame_count = 0;
  bool tracking_good = false;
  bool pose_reinitialised = false;
  double dt_seconds = 0;
  double coverage_gaps[4] = {0, 0, 0, 0};
};

Tracker::Tracker(std::shared_ptr<Map> map) : impl_(std::make_shared<Impl>()) {
  impl_->map = std::move(map);
}

Tracker::Result Tracker::track(const std::shared_ptr<SIFT::Pyramid>&, const TooN::Vector<3>&,
                               const OptionalVector3&, const OptionalVector3&,
                               const OptionalVector3&, const vision::CameraModel&,
                               double dt_seconds, bool, Mapper*) {
  Impl& d = *impl_;
  ++d.frame_count;
  d.dt_seconds = std::min(dt_seconds, 0.15);
  // Without patch search nothing is measured, so no step can pass the quality test.
  d.tracking_good = false;
  d.good_frame_count = 0;
  d.pose_reinitialised = false;
  return Result{d.tracking_good};
}

bool Tracker::is_tracking_good() const {
  return impl_->tracking_good;
}
int Tracker::good_frame_count() const {
  return impl_->good_frame_count;
}
int Tracker::frame_count() const {
  return impl_->frame_count;
}
const TooN::SE3<double>& Tracker::pose() const {
  return impl_->pose;
}
int Tracker::closest_keyframe_id() const {
  return impl_->closest_keyframe_id;
}

void Tracker::set_pose(int closest_keyframe_id, const TooN::SE3<double>& pose_world_to_camera) {
  impl_->closest_keyframe_id = closest_keyframe_id;
  impl_->pose = pose_world_to_camera;
}

void Tracker::reset_pose(int closest_keyframe_id, const TooN::SE3<double>& pose_world_to_camera) {
  set_pose(closest_keyframe_id, pose_world_to_camera);
  impl_->pose_reinitialised = true;
  impl_->good_frame_count = 0;
}

std::shared_ptr<Map> Tracker::map() const {
  return impl_->map;
}
void Tracker::set_map(std::shared_ptr<Map> map) {
  impl_->map = std::move(map);
}

void Tracker::reset_frame_state() {
  impl_->good_frame_count = 0;
}

const double* Tracker::coverage_gaps() const {
  return impl_->coverage_gaps;
}

}  // namespace slam
