// Image targets: registering them, scan_for_targets and track_planar_object.
#include <TooN/se3.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "sdk/core/config_store.h"
#include "sdk/engine/video_frame_analyzer_impl.h"
#include "sdk/mapping/map.h"
#include "sdk/tracking/image_model.h"
#include "sdk/vision/epnp.h"

namespace slam {

namespace {

// A detection is only acted on when its inlier count reaches this; with fewer, the scan waits for
// a later frame.
constexpr int kMinDetectionInliers = 11;
// Cap of the planar failure counter; reaching it sends the analyzer back to scan_for_targets.
constexpr int kMaxFailures = 20;
// From this many net failures, each failing frame also rescans for targets while the planar state
// is kept.
constexpr int kRescanFailures = 4;
// Below this fraction of the target's protected points inside the image, the target counts as out
// of view.
constexpr double kOutOfViewRatio = 0.1;
// A plane that takes only points exactly on it: the target's points are built on it.
constexpr double kPlaneDistance = 3.552713678800501e-15;

// Z component of the 2D cross product, so its absolute value is twice the area of the triangle
// spanned by a and b.
double cross(const TooN::Vector<2>& a, const TooN::Vector<2>& b) {
  return a[0] * b[1] - a[1] * b[0];
}

}  // namespace

// Ignored after close and for an id already registered; an unreadable file throws before anything
// is registered.
void VideoFrameAnalyzer::Impl::add_target(const std::string& id, const std::string& path,
                                          const TargetInfo& info) {
  if (closed || targets.count(id) != 0) return;
  // A relative path is the caller's, resolved against the working directory like any other
  // file name (never inside a shared folder where another user could plant a file).
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open image target " + path);
  if (!object_finder) object_finder = std::make_unique<PlanarObjectFinder>();
  object_finder->add_target(id, in);
  targets[id] = info;
  target_ids.push_back(id);
  // Called with the new target as soon as it is added; the returned map is not kept here.
  planar_maps->map_for_target(object_finder->get_target(id), info.width, info.height);
}

void VideoFrameAnalyzer::Impl::remove_target(const std::string& id) {
  if (object_finder) object_finder->remove_target(id);
  const auto it = std::find(target_ids.begin(), target_ids.end(), id);
  if (it != target_ids.end()) target_ids.erase(it);
  targets.erase(id);
  requested_targets.erase(id);
  // A removed target must not come back through the scan's preference for the last one.
  if (last_target_id == id) last_target_id.clear();
  if (detected_target_id == id) detected_target_id.clear();
  // Keeps the round-robin index inside the shrunk list: with three targets and next_target 2,
  // removing one gives 2 % 2 = 0.
  if (!target_ids.empty()) next_target %= static_cast<int>(target_ids.size());
}

// Any id is passed to the finder, but only a registered one is recorded as requested, so only
// those take part in the rotation.
void VideoFrameAnalyzer::Impl::activate_target(const std::string& id) {
  if (closed) return;
  if (!object_finder) object_finder = std::make_unique<PlanarObjectFinder>();
  object_finder->activate_target(id);
  if (targets.count(id) != 0) requested_targets.insert(id);
}

void VideoFrameAnalyzer::Impl::deactivate_targets() {
  for (const auto& entry : targets)
    if (object_finder) object_finder->deactivate_target(entry.first);
  requested_targets.clear();
}

void VideoFrameAnalyzer::Impl::enter_scan_for_targets() {
  if (!object_finder) object_finder = std::make_unique<PlanarObjectFinder>();
}

void VideoFrameAnalyzer::Impl::update_scan_for_targets() {
  scan_for_targets();
}

// Starts the planar state's leaky counter from zero, whatever count the previous state left.
void VideoFrameAnalyzer::Impl::enter_track_planar_object() {
  failure_count = 0;
}

// Example: seven requested targets, five slots, next_target 0 and last target c: c is activated,
// then indices 1 to 4, ending with next_target 4, so the next frame continues at 5.
void VideoFrameAnalyzer::Impl::rotate_active_targets() {
  // The round-robin runs over the targets the app activated, in the order they were added.
  std::vector<std::string> ids;
  for (const auto& id : target_ids)
    if (requested_targets.count(id)) ids.push_back(id);
  const int n = vision::global_config.get_int("slam.planar_object_finder.track_per_frame", 5);
  // Deactivating first happens only when the slots cannot hold every requested target; otherwise
  // activations stay as they are.
  if (n < static_cast<int>(ids.size())) {
    for (const auto& entry : targets) object_finder->deactivate_target(entry.first);
  }
  if (ids.empty()) return;
  int activations = n;
  if (!last_target_id.empty() && n >= 2 && requested_targets.count(last_target_id)) {
    object_finder->activate_target(last_target_id);
    --activations;
  }
  for (int i = 0; i < activations; ++i) {
    next_target = (next_target + 1) % static_cast<int>(ids.size());
    object_finder->activate_target(ids[next_target]);
  }
}

// Does nothing until some target is active in the finder.
void VideoFrameAnalyzer::Impl::scan_for_targets() {
  if (!object_finder) return;
  const bool any_active = std::any_of(targets.begin(), targets.end(), [&](const auto& entry) {
    return object_finder->is_target_active(entry.first);
  });
  if (!any_active) return;
  if (tracker) tracker->reset_frame_state();
  rotate_active_targets();
  // Cleared only after the rotation has used it to keep the last target's slot; it is set again
  // only when start_planar_tracking succeeds.
  last_target_id.clear();
  object_finder->scan(frame, camera, device_moving);

  const auto detections = object_finder->take_detections();
  if (!detections || detections->empty()) return;
  const PlanarObjectFinder::Detection* best = &detections->front();
  // Strict comparison: on equal inlier counts the earliest detection is kept.
  for (const auto& d : *detections)
    if (d.inliers > best->inliers) best = &d;
  if (best->inliers < kMinDetectionInliers) return;
  if (start_planar_tracking(*best)) {
    object_finder->clear_detections();
    machine.transition_to("track_planar_object");
  }
}

// Fails without changing the tracker when the target was removed, its map is empty, the corners
// cover too little of the image or EPnP gives no finite result.
bool VideoFrameAnalyzer::Impl::start_planar_tracking(const PlanarObjectFinder::Detection& d) {
  const auto info_it = targets.find(d.target_id);
  if (info_it == targets.end() || !d.target_pyramid) return false;  // removed meanwhile
  const TargetInfo& info = info_it->second;
  detected_target_id = d.target_id;

  std::shared_ptr<Map> map = planar_maps->map_for_target(d.target_pyramid, info.width, info.height);
  if (!map || map->points.empty() || map->keyframes.empty()) return false;
  map->tracker_uses_up_vector = info.tracker_uses_up_vector;
  map->relocalizer_uses_up_vector = info.relocalizer_uses_up_vector;
  const vision::CameraModel virtual_camera = planar_maps->camera_for_target(d.target_pyramid);

  // Each corner of the target is taken into the frame through the homography and, for the map,
  // along the virtual camera's ray to the depth of the map's first point.
  const double w = d.target_size[0], h = d.target_size[1];
  const double z0 = map->points.front().position[2];
  std::vector<TooN::Vector<3>> map_points;
  std::vector<TooN::Vector<2>> frame_points;
  for (const auto& corner : {TooN::makeVector(0.0, 0.0), TooN::makeVector(0.0, h),
                             TooN::makeVector(w, h), TooN::makeVector(w, 0.0)}) {
    const TooN::Vector<3> p = d.homography * TooN::makeVector(corner[0], corner[1], 1.0);
    frame_points.push_back(TooN::makeVector(p[0] / p[2], p[1] / p[2]));
    map_points.push_back(virtual_camera.unproject(corner) * z0);
  }

  const double required_area =
      vision::global_config.get_double("slam.relocalizer.required_area", 0.0);
  if (required_area > 0) {
    std::vector<TooN::Vector<2>> q;
    for (const auto& p : frame_points)
      q.push_back(TooN::makeVector(std::clamp(p[0], 0.0, camera.width),
                                   std::clamp(p[1], 0.0, camera.height)));
    // The clamped quadrilateral is split along the q1-q3 diagonal into two triangles; a target
    // covering a quarter of a 640x480 image gives 76800 / 307200 = 0.25.
    const double area = std::abs(cross(q[1] - q[0], q[3] - q[0])) / 2 +
                        std::abs(cross(q[1] - q[2], q[3] - q[2])) / 2;
    if (area / (camera.width * camera.height) < required_area) return false;
  }

  TooN::SE3<double> pose;
  if (!std::isfinite(vision::solve_epnp(map_points, frame_points, camera, pose))) return false;

  // Whatever ran before is unrelated to this target's map: the old tracker goes, and so does
  // a mapper left behind, which a later hand-over would otherwise attach to.
  tracker.reset();
  retire_mapper();
  tracker = std::make_unique<Tracker>(map);
  map->reset_planes();
  // The plane sits at the target's depth with normal -z, matching the map points built above.
  map->add_plane(Plane(TooN::makeVector(0.0, 0.0, z0), TooN::makeVector(0.0, 0.0, -1.0)),
                 TooN::makeVector(1.0, 0.0, 0.0), kPlaneDistance, info.plane_locked);
  // One tracking step from the EPnP pose decides success; a failed step drops the new tracker, so
  // the caller finds none.
  tracker->reset_pose(map->keyframes.front().id, pose);
  track();
  if (!tracker->is_tracking_good()) {
    tracker.reset();
    return false;
  }
  last_target_id = detected_target_id;
  const TooN::Vector<3> g = gravity ? *gravity : accelerometer;
  KeyFrame& first = tracker->map()->keyframes.front();
  // Gravity in the frame's camera is turned into the world by the inverse tracking rotation, then
  // into the first key frame's camera by its pose.
  first.gravity_acceleration =
      first.pose.get_rotation() * (tracker->pose().get_rotation().inverse() * g);
  return true;
}

void VideoFrameAnalyzer::Impl::track_mapper_snapshot() {
  // Replaces any mapper with a fresh one attached to the tracker's current map.
  apply_planar_tracking_strategy();
  // The mapper now edits the tracker's map as its working map on its own thread: the tracker
  // reads the snapshot the mapper published instead, which nobody writes again.
  if (mapper && tracker)
    if (std::shared_ptr<Map> published = mapper->published_map()) tracker->set_map(published);
}

void VideoFrameAnalyzer::Impl::update_track_planar_object() {
  if (!tracker) {
    machine.transition_to("scan_for_targets");
    return;
  }
  // Read before this frame's track(), so it is the result of the previous frame.
  const bool good = tracker->is_tracking_good();
  failure_count = good ? std::max(failure_count - 1, 0) : std::min(failure_count + 1, kMaxFailures);
  // With expansion, the old mapper is stopped and its last snapshot becomes the tracker's map
  // before a new mapper takes over in track_slam_map.
  if (map_expansion) {
    if (mapper) {
      mapper->stop();
      std::shared_ptr<Map> published = mapper->published_map();
      retire_mapper();
      if (published) tracker->set_map(published);
    }
    track_mapper_snapshot();
    machine.transition_to("track_slam_map");
    return;
  }
  // The first good frame attaches a mapper; the out-of-view check applies only once one exists.
  if (good && !mapper) track_mapper_snapshot();
  if (good) {
    if (mapper && is_target_out_of_view()) {
      // Forcing the cap makes the scan start with the counter full.
      failure_count = kMaxFailures;
      machine.transition_to("scan_for_targets");
      return;
    }
    track();
    return;
  }
  if (failure_count >= kMaxFailures) {
    tracker->reset_frame_state();
    machine.transition_to("scan_for_targets");
    return;
  }
  if (failure_count >= kRescanFailures) {
    tracker->reset_frame_state();
    // A successful rescan has already switched to a new tracker and state; a failed one leaves no
    // tracker, which is caught below.
    scan_for_targets();
    if (!tracker) machine.transition_to("scan_for_targets");
    return;
  }
  track();
}

// Only protected points are counted; a point at or behind the camera counts as outside. With 100
// such points and 9 inside, 0.09 < 0.1 means out of view; with none, never.
bool VideoFrameAnalyzer::Impl::is_target_out_of_view() const {
  if (!tracker) return false;
  const std::shared_ptr<Map> map = tracker->map();
  if (!map) return false;
  int total = 0, inside = 0;
  for (const auto& p : map->points) {
    if (!p.is_protected) continue;
    ++total;
    const TooN::Vector<3> c = tracker->pose() * p.position;
    if (!(c[2] > 0)) continue;
    const TooN::Vector<2> px = camera.project(c);
    if (px[0] >= 0 && px[1] >= 0 && px[0] <= camera.width - 1 && px[1] <= camera.height - 1)
      ++inside;
  }
  return total > 0 && static_cast<double>(inside) / total < kOutOfViewRatio;
}

}  // namespace slam
