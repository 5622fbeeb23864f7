// Detection and map initialisation: idle, track_initial_features,
// wait_for_mapper_initialization and validate_slam_map.
#include <cmath>
#include <cstdio>

#include "sdk/engine/map_validation.h"
#include "sdk/engine/video_frame_analyzer_impl.h"
#include "sdk/mapping/map.h"
#include "sdk/mapping/mapper.h"
#include "sdk/vision/ransac_pose_estimate.h"

namespace slam {

namespace {

// The revision from which a new map counts as settled enough to survive a bad frame.
constexpr int kStableMapRevision = 5;

}  // namespace

std::unique_ptr<Mapper> VideoFrameAnalyzer::Impl::default_mapper() {
  return std::make_unique<Mapper>();
}

void VideoFrameAnalyzer::Impl::retire_mapper() {
  if (!mapper) return;
  // Its two-view worker may still be building: stopping ends any wait, and the destructor
  // (which joins the worker) runs on a disposal thread, so the frame thread never waits.
  mapper->stop();
  retired.push(mapper.release());
  retired.destroy_pending();
}

TooN::Vector<3> VideoFrameAnalyzer::Impl::initializer_gravity() const {
  return gravity ? *gravity : accelerometer;
}

std::optional<TooN::SE3<double>> VideoFrameAnalyzer::Impl::feed_initializer() {
  return initializer.process_frame(frame, camera, initializer_gravity(), rotation_rate, dt);
}

void VideoFrameAnalyzer::Impl::enter_idle() {
  last_target_id.clear();
  tracker.reset();
  // A mapper still building its first map is never left behind running, and one with a map
  // may be in an adjustment: either way it is stopped and destroyed off the frame thread.
  retire_mapper();
  if (planar_maps) planar_maps->clear();
}

void VideoFrameAnalyzer::Impl::update_idle() {
  if (!object_finder) return;
  for (const auto& entry : targets) {
    if (object_finder->is_target_active(entry.first)) {
      machine.transition_to("scan_for_targets");
      return;
    }
  }
}

void VideoFrameAnalyzer::Impl::enter_track_initial_features() {
  enter_idle();
  initializer.reset();
}

void VideoFrameAnalyzer::Impl::exit_track_initial_features() {
  initializer.reset();
}

void VideoFrameAnalyzer::Impl::update_track_initial_features() {
  map_expansion = true;
  const std::optional<TooN::SE3<double>> second_pose = feed_initializer();
  if (!second_pose) return;

  retire_mapper();
  mapper = make_mapper ? make_mapper() : default_mapper();
  const bool started = mapper->start_stereo_init(
      camera, *second_pose, initializer.corner_pairs(), initializer.corner_ids(),
      initializer.first_view_pyramid(), frame, initializer.first_view_gravity(), accelerometer);
  if (!started) {
    retire_mapper();
    return;
  }
  restarts_at_two_view_start = initializer.num_restarts();
  machine.push_state("wait_for_mapper_initialization");
}

void VideoFrameAnalyzer::Impl::update_wait_for_mapper_initialization() {
  feed_initializer();
  if (mapper && mapper->initializing()) return;

  std::shared_ptr<Map> published;
  if (mapper) {
    mapper->join();
    published = mapper->published_map();
  }
  if (published) {
    std::printf("Background initialization done\n");
    start_tracking_new_map();
    machine.transition_to("validate_slam_map");
    return;
  }
  std::printf("Background initialization FAILED\n");
  // The worker has ended: destroying the mapper here waits for nothing.
  mapper.reset();
  machine.pop_state();
}

std::optional<TooN::SE3<double>> VideoFrameAnalyzer::Impl::pose_from_initial_features(
    const Map& map) const {
  // The camera moved on while the mapper built: the initialiser still follows the corners of
  // the first view, and each corner's index is the id of its point in the new map.
  if (initializer.num_restarts() != restarts_at_two_view_start) return std::nullopt;
  const std::vector<vision::PointMatch>& matches = initializer.matches();
  const std::vector<bool>& inliers = initializer.inlier_mask();
  const std::vector<int>& ids = initializer.match_corner_indices();
  std::vector<vision::PoseCorrespondence> correspondences;
  for (std::size_t k = 0; k < matches.size() && k < inliers.size() && k < ids.size(); ++k) {
    const MapPoint* point = inliers[k] ? map.point_by_id(ids[k]) : nullptr;
    if (!point || point->deleted) continue;
    vision::PoseCorrespondence c;
    c.world_point = point->position;
    c.bearing = TooN::unit(matches[k].current);
    correspondences.push_back(c);
  }
  // Whatever the pose solver accepts (five that agree): at 15 frames a second the initialiser
  // often keeps only 5 to 9 of the map's corners by the time the mapper is done, and the
  // second view's pose is by then too far behind for the tracker's first frame.
  bool success = false;
  std::vector<bool> pose_inliers;
  const TooN::SE3<double> pose =
      vision::ransac_pose_estimate(correspondences, success, camera, pose_inliers);
  if (!success) return std::nullopt;
  return pose;
}

void VideoFrameAnalyzer::Impl::start_tracking_new_map() {
  const std::shared_ptr<Map> map = mapper ? mapper->published_map() : nullptr;
  TooN::SE3<double> start_pose;
  int last_keyframe_id = 0;
  if (map) {
    if (map->keyframes.size() > 1) start_pose = map->keyframes[1].pose;
    if (!map->keyframes.empty()) last_keyframe_id = map->keyframes.back().id;
    if (const std::optional<TooN::SE3<double>> current = pose_from_initial_features(*map)) {
      start_pose = *current;
    }
  }
  tracker = std::make_unique<Tracker>(map);
  tracker->set_pose(last_keyframe_id, start_pose);
  if (mapper) mapper->start();
}

bool VideoFrameAnalyzer::Impl::has_stable_map() const {
  if (!tracker || !mapper) return false;
  const std::shared_ptr<Map> map = mapper->published_map();
  return map && map->revision >= kStableMapRevision;
}

void VideoFrameAnalyzer::Impl::update_validate_slam_map() {
  track();
  const std::shared_ptr<Map> map = mapper ? mapper->published_map() : nullptr;
  if (!tracker || !map) {
    machine.transition_to("track_initial_features");
    return;
  }
  std::shared_ptr<Map> with_planes;
  switch (judge_new_map(*map, tracker->frame_count(), tracker->is_tracking_good(), has_stable_map(),
                        &with_planes)) {
    case NewMapVerdict::keep_checking:
      return;
    case NewMapVerdict::discard:
      machine.transition_to("track_initial_features");
      return;
    case NewMapVerdict::accept:
      tracker->set_map(with_planes);
      machine.transition_to("track_slam_map");
      return;
  }
}

}  // namespace slam
