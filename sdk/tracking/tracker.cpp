/*
 * Tracks the camera pose frame by frame against a shared map snapshot. It predicts the pose from a
 * decaying motion model or gyro rate, then projects map points and picks a spread-out subset. It
 * searches the subset's warped patches from the coarsest pyramid level to the finest, refines the
 * pose with robust steps, and judges the result; it may then hand a new key frame to the mapper.
 * Tracker only forwards to Impl, which holds the settings, pose and motion state, per-frame lists
 * reused for their capacity, and a per-point-id table of what the tracker learned. Every track
 * call first adopts the mapper's latest snapshot through switch_map; the camera, frame and mapper
 * pointers are valid only during that call. A frame that fails after a good run is retried once in
 * reinitialisation mode before it counts as lost.
 */
#include "sdk/tracking/tracker.h"

#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "sdk/core/camera_model.h"
#include "sdk/core/config_store.h"
#include "sdk/core/global_state.h"
#include "sdk/core/media_time.h"
#include "sdk/mapping/map.h"
#include "sdk/mapping/patch_search_warp.h"
#include "sdk/tracking/candidate_selection.h"
#include "sdk/tracking/keyframe_decision.h"
#include "sdk/tracking/patch_search.h"
#include "sdk/vision/epnp.h"
#include "sdk/vision/patch_alignment.h"
#include "sdk/vision/pose_refinement.h"
#include "sdk/vision/position_jitter_estimator.h"
#include "sdk/vision/pyramid.h"
#include "sdk/vision/simple_corner_tracker.h"
#include "sdk/vision/two_view_geometry.h"

namespace slam {

namespace {

// Number of pyramid levels searched; candidates are bucketed per level and level_loop walks from
// kLevels - 1 down to min_search_scale.
constexpr int kLevels = 5;
// Repeated or backward time stamps must not divide the motion by zero; 200 frames a second
// is faster than any camera the SDK runs with.
constexpr double kMinDt = 0.005;
// Caps dt so that a long gap does not extrapolate the velocity far; for example, a 1 s gap is
// treated as 0.15 s.
constexpr double kMaxDt = 0.15;

// Lives at namespace scope, so every Tracker in the process shares it. update_motion_model learns
// it, and gyro_bias and set_gyro_bias read and write it.
TooN::Vector<3> g_gyro_bias = TooN::Zeros;

bool all_finite(const TooN::Vector<3>& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Used to reject a pose step, a prediction or an EPnP result whose rotation or translation came
// out NaN or infinite.
bool pose_finite(const TooN::SE3<double>& pose) {
  const TooN::Matrix<3>& r = pose.get_rotation().get_matrix();
  for (int i = 0; i < 3; ++i)
    if (!all_finite(r[i])) return false;
  return all_finite(pose.get_translation());
}

// For a world-to-camera pose x_c = R x_w + t, the centre is the world point that maps to the
// camera origin: R c + t = 0, so c = -R^-1 t.
TooN::Vector<3> camera_centre(const TooN::SE3<double>& pose) {
  return -(pose.get_rotation().inverse() * pose.get_translation());
}

// A candidate of one pyramid level: where the point should appear and where its template
// comes from.
struct Candidate {
  // Index into map->points of the current snapshot, not a point id.
  int point_index = 0;
  int point_id = 0;
  // Set by search on a successful match. closest_keyframe_by_votes_of_found_candidates counts only
  // found candidates.
  bool found = false;
  double u = 0, v = 0;      // level-0 pixels of the current frame
  int source_keyframe = 0;  // index into the map's key frames
  // Index of the template's measurement within the source key frame's measurements.
  int measurement_index = 0;
  // Holds the warp matrix, its determinant, the source level and position, and the level whose
  // bucket the candidate goes into.
  PatchSearchWarp warp;
};

// The tracker's own record of one map point, by point id. What the tracker learns of a
// point frame by frame lives here, beside the published snapshot it tracks: nobody writes a
// snapshot once it is published, so taking a newer one costs a pointer, not a copy.
struct TrackedPoint {
  // Statistics of the final pose passes.
  int last_frame = -1;
  // Number of final pose passes that measured this point; its outliers are counted in the same
  // passes.
  int observations = 0;
  int outliers = 0;
  // Running mean of the squared residual over those passes, updated only with finite residuals.
  double mean_squared_residual = 0;
  // The last search.
  int candidate_frame = -1;
  // Set by search as soon as the point is tried, before any early return, and cleared by
  // select_candidates when the point is chosen again.
  bool searched = false;
  bool texture_rejected = false;
  float last_x = -1, last_y = -1;  // pixels of last_level
  // Pyramid level of last_x and last_y; convert them to level 0 with x * 2^level + (2^level - 1) /
  // 2, as the EPnP step in track does.
  int last_level = 0;
  int last_found_frame = -1;
  // Judged a persistent outlier here; the mapper removes it from a later snapshot.
  bool deleted = false;
  // A plane's normal that matched the point's patch clearly better than the map's own, until
  // a snapshot carries it (world, unit).
  std::optional<TooN::Vector<3>> normal;
};

}  // namespace

// All tracker state. Settings are fixed at construction, and the pose and motion state persist
// across frames. The per-frame lists below are cleared rather than freed so that their capacity
// carries over.
struct Tracker::Impl {
  // Settings.
  int ssd_threshold;
  // Upper bound on the points projected per frame; above it, select_candidates draws a random
  // sample of this size.
  int max_num_projections;
  // Size of the visible set that select_visible_set chooses from the projections, including the
  // priority points.
  int max_pvs_size;
  // Pixel variances; track converts them to normalised image units in min_inlier_variance and
  // max_inlier_variance for each camera.
  double min_inlier_variance_px, max_inlier_variance_px;
  double keyframe_temporal_limit;
  int max_track_total, max_track_per_scale, min_search_scale;
  int num_inliers_for_certain_tracking;
  // When set, candidates come only from the points of the closest key frame and its covisible key
  // frames, not from the whole map.
  bool new_tracking_strategy, apply_local_uniqueness_weighing;
  double local_uniqueness_threshold;
  bool parabola_optimization;
  int min_final_pose_update_iterations;

  double min_inlier_variance = 0, max_inlier_variance = 0;
  std::shared_ptr<Map> map;
  TooN::SE3<double> pose;
  // -1 means no closest key frame is known; track then returns a lost result without searching.
  int closest_keyframe_id = -1;

  int frame_count = 0, good_frame_count = 0, lost_frame_count = 0;
  bool tracking_good = false;
  int last_inlier_count = 0;
  // pose_error is in squared normalised units as returned by the robust pose update; pose_error_px
  // is its root converted to pixels.
  double pose_error = 0, pose_error_px = 0;

  // Velocity is measured only from the second consecutive well-converged frame, since it needs a
  // previous pose to difference.
  bool has_previous_pose = false;
  TooN::Vector<3> velocity = TooN::Zeros, angular_velocity = TooN::Zeros;
  // Kept so that the next gyro-driven angular velocity can average two readings.
  TooN::Vector<3> previous_rotation_rate = TooN::Zeros;
  // Set by reset_pose and cleared at the end of each track call. For one frame it disables motion
  // prediction, starts the search in reinitialisation mode, aligns the pose to gravity and enables
  // the EPnP start.
  bool pose_prior_reinitialised = false;
  // One smoothed gap value per image side, updated at the end of every successful-path track call
  // and exposed through coverage_gaps().
  double coverage_gaps[4] = {0, 0, 0, 0};

  // Poses of key frames this tracker handed to the mapper. They count as nearby views in the
  // key-frame decision until a newer map revision clears them.
  std::vector<TooN::SE3<double>> recorded_poses;
  int last_keyframe_frame = 0;
  bool keyframe_pending = false;
  int last_keyframe_reason = 0;

  // Per-frame lists, kept with their capacity.
  std::vector<Candidate> candidates[kLevels];
  std::vector<vision::PoseMeasurement> pose_measurements;
  // Parallel to pose_measurements; update_pose uses it to find the map point behind each residual.
  std::vector<int> measured_points;  // point index of each pose measurement
  // Found corners tagged with 16-bit point ids. They go to the mapper with a new key frame and
  // also seed EPnP after a pose reset.
  std::vector<Measurement> keyframe_measurements;
  std::vector<int> found_per_level = std::vector<int>(kLevels, 0);
  // Ids of the last final pass's inliers; select_candidates projects every seventh of them first
  // on the next frame.
  std::vector<int> inlier_ids;
  std::vector<int> scores;
  CandidateGrid grid;
  std::vector<int> covisible_ids, covisible_indices;
  std::vector<TooN::Vector<2>> residuals;
  std::vector<vision::PoseJacobian> jacobians;
  vision::RobustErrors errors;
  std::vector<Projection> priority, projected;
  // Marks point indices already in the priority list, so that the general projection pass skips
  // them.
  std::vector<char> in_priority;
  std::unordered_set<int> sample;
  std::vector<TooN::Vector<3>> keyframe_centres;
  // Per key-frame index, the number of observations of points found this pass; track picks the
  // closest key frame from it.
  std::map<int, int> votes;
  CoverageSums coverage;
  std::vector<TrackerMapperLink::CornerPair> corner_pairs;
  vision::Patch8x8 patch, plane_patch;
  vision::PatchAligner aligner;

  // Indexed by point id, bounded by the 16-bit ids; grown on demand.
  std::vector<TrackedPoint> tracked_points;

  SimpleCornerTracker corner_tracker;
  PositionJitterEstimator jitter;
  TrackerRandom random{5489u};
  // The plane-normal check's one-in-32 gate, apart from the candidate draws.
  TrackerRandom gate_random{5489u};

  // Frame-local.
  const vision::CameraModel* camera = nullptr;
  // frame, mapper and camera are set at the start of track and reset to null before it returns.
  const SIFT::Pyramid* frame = nullptr;
  TrackerMapperLink* mapper = nullptr;
  std::optional<vision::GravityPrior> gravity_prior;
  // Damping passed to the robust pose update; track resets it to 0.8 each frame and lowers it from
  // config in reinitialisation mode.
  double damping = 0.8;
  // Reloaded from config on every pass. search rejects a match whose best SSD exceeds this factor
  // times the template's zero-mean energy.
  double const_term_factor = 0.8;
  // Third row of the world-to-camera rotation, which is the optical axis in world coordinates;
  // plane_normal_rejects compares plane normals with it.
  TooN::Vector<3> viewing_axis = TooN::Zeros;

  explicit Impl(std::shared_ptr<Map> m);
  TrackingResult track(const std::shared_ptr<SIFT::Pyramid>& frame_pyramid,
                       const TooN::Vector<3>& accelerometer, const OptionalVector3& rotation_rate,
                       const OptionalVector3& gravity, const vision::CameraModel& cam,
                       double dt_seconds, bool gyro_bias_correction, TrackerMapperLink* link);

  void switch_map(TrackerMapperLink* link);
  void forget_map_state();
  // Drops what is kept by id of points the current map no longer has (the mapper may give
  // such an id to a new point later, which must start afresh), and normals the map now has.
  void forget_removed_points();
  int closest_keyframe_by_votes_of_found_candidates() const;
  void align_to_gravity(const TooN::Vector<3>& gravity_camera);
  void select_candidates();
  bool level_loop(bool reinit_mode, bool& restarted);
  bool search(Candidate& c, int level, int delta);
  bool plane_normal_rejects(Candidate& c, const MapPoint& point, TrackedPoint& tracked, int level,
                            const WindowScan& scan);
  double pose_step(double sigma2_max);
  void prepare_pose_buffers();
  // The final pose pass: one tight step, inliers, point statistics and removals.
  void update_pose(int& num_inliers, int& num_outliers);
  bool is_tracking_good(const OptionalVector3& gravity) const;
  void update_motion_model(const TooN::SE3<double>& start, double dt,
                           const OptionalVector3& rotation_rate, bool gyro_bias_correction);
  // The decision for the current pose (its outcome in last_keyframe_reason).
  bool need_new_keyframe();
  // Builds the key frame and queues it; true when the mapper took it.
  bool hand_off_keyframe(const std::shared_ptr<SIFT::Pyramid>& frame_pyramid,
                         const TooN::Vector<3>& accelerometer, const OptionalVector3& gravity);
  int distance_to_recorded_poses(const TooN::SE3<double>& p, double* distance) const;
  // The point's record, made when missing; null for an id outside the id range.
  TrackedPoint* tracked_point(int point_id);
  // The record when there is one.
  const TrackedPoint* tracked_point_if_any(int point_id) const {
    // Read-only lookup that never grows the table, so ids seen for the first time give null.
    return point_id >= 0 && std::size_t(point_id) < tracked_points.size()
               ? &tracked_points[std::size_t(point_id)]
               : nullptr;
  }
};

// Settings are read once from the global config here. The grid reads max_pvs_size again, clamped
// at zero like the field.
Tracker::Impl::Impl(std::shared_ptr<Map> m)
    : ssd_threshold(vision::global_config.get_int("slam.tracker.ssd_threshold", 0)),
      max_num_projections(vision::global_config.get_int("slam.tracker.max_num_projections", 2000)),
      max_pvs_size(vision::global_config.get_int("slam.tracker.max_pvs_size", 312)),
      min_inlier_variance_px(vision::global_config.get_double("slam.min_inlier_variance_px", 0.5)),
      max_inlier_variance_px(vision::global_config.get_double("slam.max_inlier_variance_px", 2.0)),
      keyframe_temporal_limit(
          vision::global_config.get_double("slam.keyframe_temporal_limit", 20.0)),
      max_track_total(vision::global_config.get_int("slam.tracker.max_track_total", 100)),
      max_track_per_scale(vision::global_config.get_int("slam.tracker.max_track_per_scale", 40)),
      min_search_scale(vision::global_config.get_int("slam.tracker.min_search_scale", 0)),
      num_inliers_for_certain_tracking(
          vision::global_config.get_int("slam.tracker.num_inliers_for_certain_tracking", 18)),
      new_tracking_strategy(vision::global_config.get_bool("slam.new_tracking_strategy", false)),
      apply_local_uniqueness_weighing(
          vision::global_config.get_bool("slam.tracker.apply_local_uniqueness_weighing", true)),
      local_uniqueness_threshold(
          vision::global_config.get_double("slam.tracker.local_uniqueness_threshold", 0.9)),
      parabola_optimization(
          vision::global_config.get_bool("slam.tracker.parabola_optimization", true)),
      min_final_pose_update_iterations(
          vision::global_config.get_int("slam.tracker.min_final_pose_update_iterations", 10)),
      grid(6, 4, std::max(0, vision::global_config.get_int("slam.tracker.max_pvs_size", 312))) {
  // The initial pose is taken from a key frame, so a map without any cannot start tracking.
  if (!m || m->keyframes.empty())
    throw std::invalid_argument("Tracker: the map holds no key frame");
  // Out-of-range settings would size lists negatively or skip every level.
  max_num_projections = std::max(0, max_num_projections);
  max_pvs_size = std::max(0, max_pvs_size);
  max_track_total = std::max(0, max_track_total);
  max_track_per_scale = std::max(0, max_track_per_scale);
  // Clamped to 0..kLevels - 1, so that level_loop always searches at least the coarsest level.
  min_search_scale = std::min(std::max(0, min_search_scale), kLevels - 1);
  map = std::move(m);
  // Starts from the second key frame when there are two or more, otherwise from the first.
  const KeyFrame& start = map->keyframes[map->keyframes.size() >= 2 ? 1 : 0];
  pose = start.pose;
  closest_keyframe_id = start.id;
  // Reserving every list up front keeps per-frame appends from reallocating in the common case.
  for (auto& list : candidates) list.reserve(std::size_t(max_num_projections));
  pose_measurements.reserve(std::size_t(max_track_total));
  measured_points.reserve(std::size_t(max_track_total));
  keyframe_measurements.reserve(120);
  residuals.reserve(150);
  jacobians.reserve(150);
  errors.squared_errors.reserve(150);
  priority.reserve(std::size_t(max_pvs_size));
  projected.reserve(std::size_t(max_num_projections));
}

// Grows the table in chunks of 20, capped at kMaxPointId + 1. For example, id 45 grows it to 60
// entries. Growing can reallocate the table, so a pointer from an earlier call is not valid across
// a later call with a larger id.
TrackedPoint* Tracker::Impl::tracked_point(int point_id) {
  if (point_id < 0 || point_id > Map::kMaxPointId) return nullptr;
  if (point_id >= int(tracked_points.size()))
    tracked_points.resize(std::min<std::size_t>(std::size_t(point_id / 20 + 1) * 20,
                                                std::size_t(Map::kMaxPointId) + 1));
  return &tracked_points[std::size_t(point_id)];
}

// Drops everything tied to the old map's point ids and geometry. The pose and closest_keyframe_id
// are kept for the caller to revalidate.
void Tracker::Impl::forget_map_state() {
  tracked_points.clear();
  inlier_ids.clear();
  for (auto& list : candidates) list.clear();
  velocity = TooN::Zeros;
  angular_velocity = TooN::Zeros;
  has_previous_pose = false;
  recorded_poses.clear();
  keyframe_pending = false;
  corner_tracker.clear();
}

// Runs after a newer snapshot of the same map arrives. An id the snapshot lacks gets a fresh
// record, so that a later point reusing the id inherits nothing.
void Tracker::Impl::forget_removed_points() {
  for (std::size_t id = 0; id < tracked_points.size(); ++id) {
    TrackedPoint& t = tracked_points[id];
    const MapPoint* p = map->point_by_id(int(id));
    if (p == nullptr) {
      t = TrackedPoint();
    } else if (t.normal && p->normal && *p->normal * *t.normal >= 0.99) {
      t.normal.reset();  // the mapper applied it
    }
  }
  // Removes inliers that are gone, so that the next frame's priority sample only names points that
  // still exist.
  inlier_ids.erase(std::remove_if(inlier_ids.begin(), inlier_ids.end(),
                                  [this](int id) { return map->point_by_id(id) == nullptr; }),
                   inlier_ids.end());
}

// Returns a key-frame index, not an id, or -1 when no found candidate has an observation.
// Iteration is in ascending index and only a strictly larger count wins, so ties go to the lowest
// index.
int Tracker::Impl::closest_keyframe_by_votes_of_found_candidates() const {
  std::map<int, int> tally;
  for (const auto& list : candidates)
    for (const Candidate& c : list) {
      if (!c.found) continue;
      const MapPoint* p = map->point_by_id(c.point_id);
      if (p == nullptr) continue;
      for (const Observation& o : p->observations) ++tally[o.keyframe_index];
    }
  int best = -1, best_votes = 0;
  for (const auto& [index, count] : tally)
    if (count > best_votes) {
      best = index;
      best_votes = count;
    }
  return best;
}

void Tracker::Impl::switch_map(TrackerMapperLink* link) {
  // Converts the voted index to an id, because the rest of the tracker keeps closest_keyframe_id
  // as an id.
  const auto search_closest = [this] {
    const int index = closest_keyframe_by_votes_of_found_candidates();
    std::cout << "New closest index: " << index << "\n";
    closest_keyframe_id = index < 0 ? -1 : map->keyframes[std::size_t(index)].id;
    std::cout << "New closest id: " << closest_keyframe_id << "\n";
  };
  // Without a mapper, the current map is kept and only a missing closest key frame is looked up.
  if (link == nullptr) {
    if (closest_keyframe_id == -1) search_closest();
    return;
  }
  std::shared_ptr<Map> published = link->published_map();
  // A snapshot without key frames cannot be tracked; keep the one we have.
  if (!published || published->keyframes.empty()) return;
  const bool same_map = map && map->id == published->id;
  // For a different map, the minimum int makes any revision count as newer, which forces the
  // liveness check below.
  const int old_revision = same_map ? map->revision : std::numeric_limits<int>::min();
  if (!same_map) forget_map_state();
  // Snapshots are never written once published: the tracker reads this one as it is and
  // keeps what it learns of points in its own table.
  if (published != map) {
    map = std::move(published);
    // A different map has already cleared the whole table in forget_map_state, so pruning by id is
    // needed only for the same map.
    if (same_map) forget_removed_points();
  }
  if (map->revision > old_revision) {
    // keyframe_index maps key-frame id to index, with -1 for a removed key frame. A closest id
    // that is out of range or removed is looked up again by votes.
    const bool live = closest_keyframe_id >= 0 &&
                      closest_keyframe_id < int(map->keyframe_index.size()) &&
                      map->keyframe_index[std::size_t(closest_keyframe_id)] != -1;
    if (!live) search_closest();
    recorded_poses.clear();
  }
}

// Rotates the world-to-camera pose so that measured gravity, seen in world coordinates, points
// along -up. The translation is left as it is.
void Tracker::Impl::align_to_gravity(const TooN::Vector<3>& gravity_camera) {
  const TooN::Vector<3> up = map->up_vector();
  if (!all_finite(up) || !all_finite(gravity_camera)) return;
  const TooN::SO3<double>& r = pose.get_rotation();
  const TooN::Vector<3> gw = r.inverse() * gravity_camera;
  // The negated test also returns on a NaN norm, as well as on zero.
  if (!(TooN::norm(gw) > 0)) return;
  // The smallest rotation taking gw onto -up; SO3's two-vector constructor does exactly that.
  const TooN::SO3<double> q(TooN::unit(gw), -TooN::unit(up));
  // With R' = R q^-1, R'^-1 g = q R^-1 g = q gw, which lies along -up as required.
  pose.get_rotation() = r * q.inverse();
}

// Clears and refills the per-level candidate buckets for the current pose. Points go through
// priority sampling, general projection, visible-set selection and then warp checks.
void Tracker::Impl::select_candidates() {
  coverage = CoverageSums();
  for (auto& list : candidates) list.clear();
  const std::vector<MapPoint>& points = map->points;
  ProjectionContext context;
  context.camera = camera;
  context.pose = pose;
  // The third row of the world-to-camera rotation is the camera's optical axis in world
  // coordinates.
  context.viewing_axis = pose.get_rotation().get_matrix()[2];
  viewing_axis = context.viewing_axis;

  // K: every point, or those the closest key frame and its covisible ones measure.
  const bool covisible_only = new_tracking_strategy;
  if (covisible_only) {
    covisible_ids.clear();
    covisible_indices.clear();
    if (closest_keyframe_id >= 0 && closest_keyframe_id < int(map->keyframe_index.size()) &&
        map->keyframe_index[std::size_t(closest_keyframe_id)] >= 0) {
      const KeyFrame& k = map->keyframe_by_id(closest_keyframe_id);
      // The closest and each covisible key frame add their ids to one list, so the sort and unique
      // below remove the ids they share.
      k.point_ids(covisible_ids);
      for (const auto& [id, count] : k.covisibility) {
        (void)count;
        if (id >= 0 && id < int(map->keyframe_index.size()) &&
            map->keyframe_index[std::size_t(id)] >= 0)
          map->keyframe_by_id(id).point_ids(covisible_ids);
      }
    }
    std::sort(covisible_ids.begin(), covisible_ids.end());
    covisible_ids.erase(std::unique(covisible_ids.begin(), covisible_ids.end()),
                        covisible_ids.end());
    // Ids are turned into point indices of this snapshot; ids absent from point_index are dropped.
    for (int id : covisible_ids) {
      const int index =
          id >= 0 && id < int(map->point_index.size()) ? map->point_index[std::size_t(id)] : -1;
      if (index >= 0) covisible_indices.push_back(index);
    }
  }
  const int k_size = covisible_only ? int(covisible_indices.size()) : int(points.size());
  const auto k_at = [&](int i) { return covisible_only ? covisible_indices[std::size_t(i)] : i; };

  // Projects one point and keeps it only if project_map_point accepts it. A normal learned by the
  // tracker takes precedence over the snapshot's normal.
  const auto project_into = [&](int index, std::vector<Projection>& out) {
    const MapPoint& point = points[std::size_t(index)];
    const TrackedPoint* tracked = tracked_point_if_any(point.id);
    const bool deleted = tracked != nullptr && tracked->deleted;
    const bool own_normal = tracked != nullptr && tracked->normal;
    Projection p;
    p.point_index = index;
    if (project_map_point(point, own_normal ? tracked->normal : point.normal, deleted, context,
                          coverage, p.u, p.v))
      out.push_back(p);
  };

  // L1: a sample of the last frame's inliers goes first.
  priority.clear();
  in_priority.assign(points.size(), 0);
  // Inliers are preferred only after more than five good frames, so a shaky start does not lock
  // the set onto possibly wrong points.
  if (good_frame_count > 5) {
    // Every seventh inlier is taken; for example, 70 inliers give positions 0, 7, …, 63, that is
    // 10 points.
    for (std::size_t k = 0; k < inlier_ids.size(); k += 7) {
      const int id = inlier_ids[k];
      if (id < 0 || id >= int(map->point_index.size())) continue;
      const int index = map->point_index[std::size_t(id)];
      if (index < 0 || in_priority[std::size_t(index)]) continue;
      in_priority[std::size_t(index)] = 1;
      project_into(index, priority);
    }
    std::sort(priority.begin(), priority.end(), [](const Projection& a, const Projection& b) {
      return a.point_index < b.point_index;
    });
  }
  // Membership by mark, not by a merge in index order: the covisible list is in id order,
  // and no point may be searched twice.
  projected.clear();
  // Above the projection budget, a random sample of max_num_projections positions in K is drawn;
  // otherwise all of K is projected.
  if (k_size > max_num_projections) {
    sample_indices(max_num_projections, k_size, sample, random);
    for (int drawn : sample) {
      const int index = k_at(drawn);
      if (!in_priority[std::size_t(index)]) project_into(index, projected);
    }
  } else {
    for (int i = 0; i < k_size; ++i) {
      const int index = k_at(i);
      if (!in_priority[std::size_t(index)]) project_into(index, projected);
    }
  }
  // A budget below the priority list's size adds nothing rather than wrapping.
  if (int(priority.size()) > max_pvs_size) priority.resize(std::size_t(max_pvs_size));
  // The truncation above keeps budget at zero or more.
  const int budget = max_pvs_size - int(priority.size());
  // The loop below treats priority as the chosen visible set once this selection has run.
  select_visible_set(grid, budget, int(camera->width), int(camera->height), projected, priority,
                     random);

  // Source key frame, warp and level of every chosen point.
  keyframe_centres.resize(map->keyframes.size());
  for (std::size_t k = 0; k < map->keyframes.size(); ++k)
    keyframe_centres[k] = map->keyframes[k].camera_centre();
  const TooN::Vector<3> centre = camera_centre(pose);
  for (const Projection& p : priority) {
    const MapPoint& point = map->points[std::size_t(p.point_index)];
    TrackedPoint* tracked = tracked_point(point.id);
    if (tracked == nullptr) continue;
    int best = -1;
    double best_distance = 0;
    // Uses the observation from the key frame whose centre is nearest the current camera centre
    // (by squared distance), as its patch should need the least warping.
    for (std::size_t o = 0; o < point.observations.size(); ++o) {
      const int k = point.observations[o].keyframe_index;
      if (k >= int(keyframe_centres.size())) continue;
      const TooN::Vector<3> d = keyframe_centres[std::size_t(k)] - centre;
      const double distance = d * d;
      if (best < 0 || distance < best_distance) {
        best = int(o);
        best_distance = distance;
      }
    }
    if (best < 0) continue;
    const Observation& o = point.observations[std::size_t(best)];
    const KeyFrame& source = map->keyframes[o.keyframe_index];
    // Skips a point whose source key frame has no pyramid or lacks the referenced measurement,
    // since search samples the template from both.
    if (!source.pyramid || o.measurement_index >= source.measurements.size()) continue;
    // A normal of the tracker's own bends the source patch as the map will once it has it.
    const Measurement* measurement = &source.measurements[o.measurement_index];
    Measurement rewarped;
    if (tracked->normal) {
      rewarped = *measurement;
      compute_patch_warp(rewarped, source.pose.inverse(), source.pose, point.position,
                         *tracked->normal, source.camera);
      measurement = &rewarped;
    }
    Candidate c;
    c.warp = patch_search_warp(pose, p.u, p.v, *measurement, *camera);
    // The determinant is the area ratio of the patch warp, so this limits the linear scale between
    // the source and the frame to 0.5..2. The negated form also drops a NaN determinant.
    if (!(c.warp.determinant >= 0.25 && c.warp.determinant <= 4.0)) continue;
    c.point_index = p.point_index;
    c.point_id = point.id;
    c.u = p.u;
    c.v = p.v;
    c.source_keyframe = o.keyframe_index;
    c.measurement_index = o.measurement_index;
    // Candidates are bucketed by the level the warp chose, which is the level level_loop searches
    // them at.
    candidates[c.warp.search_level].push_back(c);
    tracked->candidate_frame = frame_count;
    tracked->searched = false;
    tracked->texture_rejected = false;
  }
}

// Occasionally tests whether the map's plane normal for this point gives a better template than
// the current normal. If it does, the normal is stored and sent to the mapper whatever the return
// value. It returns true, and the match is rejected, only when that plane is seen at a grazing
// angle or from behind.
bool Tracker::Impl::plane_normal_rejects(Candidate& c, const MapPoint& point, TrackedPoint& tracked,
                                         int level, const WindowScan& scan) {
  if (mapper == nullptr || GlobalState::get(GlobalState::kNoNormalRemeasurement)) return false;
  // Passes about one call in 32, namely when the low five bits of the draw are zero, using its own
  // generator so the candidate draws are not disturbed.
  if ((gate_random() & 31u) != 0) return false;
  // point_normals is indexed by point index, like map->points.
  if (std::size_t(c.point_index) >= map->point_normals.size()) return false;
  const std::optional<TooN::Vector<3>>& plane_normal =
      map->point_normals[std::size_t(c.point_index)];
  if (!plane_normal) return false;
  const std::optional<TooN::Vector<3>>& normal = tracked.normal ? tracked.normal : point.normal;
  // A normal already within a dot product of 0.99 of the plane's normal would give nearly the same
  // template, so it is not worth testing.
  if (normal && *normal * *plane_normal >= 0.99) return false;
  const KeyFrame& source = map->keyframes[std::size_t(c.source_keyframe)];
  Measurement m = source.measurements[std::size_t(c.measurement_index)];
  compute_patch_warp(m, source.pose.inverse(), source.pose, point.position, *plane_normal,
                     source.camera);
  const PatchSearchWarp w = patch_search_warp(pose, c.u, c.v, m, *camera);
  if (!(w.determinant > 0.25 && w.determinant < 4.0)) return false;
  const double det = w.warp[0] * w.warp[3] - w.warp[1] * w.warp[2];
  if (det == 0 || !std::isfinite(det)) return false;
  // The inverse of the 2x2 warp carries frame offsets back into the source image to sample the
  // template.
  const double inverse[4] = {w.warp[3] / det, -w.warp[1] / det, -w.warp[2] / det, w.warp[0] / det};
  if (!plane_patch.warp_from(source.pyramid->levels[w.source_level].view, w.source_x, w.source_y,
                             inverse))
    return false;
  // Scales the scan position from the searched level to w.search_level through pixel centres. For
  // example, level 2, search level 1 and bx 10 give (10.5 × 2) - 0.5 = 20.5, which lround makes
  // 21.
  const double to_level = std::ldexp(1.0, level - w.search_level);
  const long xs = std::lround((scan.bx + 0.5) * to_level - 0.5);
  const long ys = std::lround((scan.by + 0.5) * to_level - 0.5);
  const vision::ImageSlice<const unsigned char> image = frame->levels[w.search_level].view;
  int best = std::numeric_limits<int>::max();
  // Compares in a 3x3 neighbourhood of the mapped position, because the two templates need not
  // peak at the same pixel.
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const long x = xs + dx, y = ys + dy;
      // The 4-pixel margin keeps the 8x8 patch inside the image.
      if (x < 4 || y < 4 || x > image.width - 4 || y > image.height - 4) continue;
      best = std::min(best, plane_patch.zmssd_at(image, int(x), int(y)));
    }
  // The plane template must beat the scan's best SSD by at least 15% and also pass the absolute
  // threshold.
  if (!(double(best) < 0.85 * scan.best && best < ssd_threshold)) return false;
  tracked.normal = *plane_normal;
  mapper->request_point_update(point.id, *plane_normal);
  // A surface facing the camera has a normal with a negative dot product with the viewing axis. A
  // product above -0.18, about 80 degrees or more from facing for unit vectors, means a grazing or
  // back-facing view.
  return *plane_normal * viewing_axis > -0.18;
}

// Warps the source template, scans a window around the predicted position on this level and
// applies the uniqueness, plane-normal, texture and SSD tests. It refines the best match to
// subpixel accuracy and records it as a pose measurement, a key-frame measurement and votes.
bool Tracker::Impl::search(Candidate& c, int level, int delta) {
  const MapPoint& point = map->points[std::size_t(c.point_index)];
  TrackedPoint* tracked = tracked_point(point.id);
  if (tracked == nullptr) return false;
  // Marked before any early return, so that a point tried and rejected still counts as searched.
  tracked->searched = true;
  const KeyFrame& source = map->keyframes[std::size_t(c.source_keyframe)];
  const double* a = c.warp.warp;
  const double det = a[0] * a[3] - a[1] * a[2];
  if (det == 0 || !std::isfinite(det)) return false;
  const double inverse[4] = {a[3] / det, -a[1] / det, -a[2] / det, a[0] / det};
  if (!patch.warp_from(source.pyramid->levels[c.warp.source_level].view, c.warp.source_x,
                       c.warp.source_y, inverse))
    return false;
  // A template too flat to localise would match anywhere, so it is not scanned.
  if (!has_search_texture(patch)) return false;

  const vision::ImageSlice<const unsigned char> image = frame->levels[level].view;
  // Level pixel x covers level-0 pixels around x * scale + offset. For example, at level 2 (scale
  // 4, offset 1.5), u = 101.5 maps to (101.5 - 1.5) / 4 = 25.
  const double scale = std::ldexp(1.0, level), offset = (scale - 1) / 2;
  const long xl = std::lround((c.u - offset) / scale), yl = std::lround((c.v - offset) / scale);
  // The window is clamped to stay 5 pixels from every border, so the 8x8 template never leaves the
  // image.
  const int x0 = int(std::max<long>(5, xl - delta)),
            x1 = int(std::min<long>(image.width - 5, xl + delta));
  const int y0 = int(std::max<long>(5, yl - delta)),
            y1 = int(std::min<long>(image.height - 5, yl + delta));
  WindowScan scan;
  if (!scan_window(patch, image, x0, x1, y0, y1, scores, scan)) return false;
  // The best score must be clearly better than the second best, so repeated texture does not give
  // a false match.
  if (!is_unique_match(scan.best, scan.second, local_uniqueness_threshold)) return false;
  if (plane_normal_rejects(c, point, *tracked, level, scan)) return false;
  // A match is texture-rejected when its best SSD exceeds const_term_factor times the template's
  // zero-mean energy, that is, when it explains too little of the template's own variation.
  if (double(scan.best) > const_term_factor * patch.zero_mean_ssq) {
    tracked->texture_rejected = true;
    return false;
  }
  if (!(scan.best < ssd_threshold)) return false;
  double x, y;
  // Refinement can still fail, in which case no measurement is recorded.
  if (!refine_match(scan, level, parabola_optimization, patch, aligner, image, x, y)) return false;

  tracked->last_x = float(x);
  tracked->last_y = float(y);
  tracked->last_level = level;
  tracked->last_found_frame = frame_count;
  SIFT::DetectedCorner corner;
  corner.x = float(x);
  corner.y = float(y);
  corner.level = level;
  // The id is narrowed to 16 bits, which matches the id range that tracked_points is bounded by.
  keyframe_measurements.emplace_back(corner, std::uint16_t(point.id));

  // Back to level-0 pixels with the same centre convention, then to normalised coordinates.
  const double x0_px = x * scale + offset, y0_px = y * scale + offset;
  const double xn = (x0_px - camera->cx) / camera->fx, yn = (y0_px - camera->cy) / camera->fy;
  const double r = std::sqrt(xn * xn + yn * yn);
  // Undistorts the radius with the field-of-view lens model, treating a tiny radius or omega 0 as
  // no distortion to avoid dividing by nearly zero.
  const double k = (r < 0.01 || camera->omega == 0)
                       ? 1.0
                       : std::tan(camera->omega * r) / (camera->two_tan_half_omega * r);
  vision::PoseMeasurement m;
  m.x = xn * k;
  m.y = yn * k;
  // Residuals of coarser matches are scaled by 1 / 2^level, because a level pixel spans 2^level
  // level-0 pixels.
  m.residual_scale = 1.0 / scale;
  m.weight = apply_local_uniqueness_weighing ? uniqueness_weight(scan.best, scan.second) : 1.0;
  m.point_world = point.position;
  pose_measurements.push_back(m);
  measured_points.push_back(c.point_index);
  if (mapper) mapper->request_point_statistics(point.id, float(x), float(y), level, frame_count);
  // Every key frame observing the found point gets a vote; track picks the closest key frame from
  // these.
  for (const Observation& o : point.observations) ++votes[o.keyframe_index];
  c.found = true;
  return true;
}

// Sizes the scratch lists for the current measurement count. Jacobians grow with 10% headroom, for
// example to 111 for 100 measurements, and are never shrunk.
void Tracker::Impl::prepare_pose_buffers() {
  const std::size_t n = pose_measurements.size();
  errors.squared_errors.resize(n);
  residuals.clear();
  residuals.reserve(n);
  if (jacobians.size() < n) jacobians.resize(std::size_t(double(n) * 1.1) + 1);
}

// One robust pose update. A non-finite pose is undone, but pose_error keeps the value the update
// returned.
double Tracker::Impl::pose_step(double sigma2_max) {
  const TooN::SE3<double> before = pose;
  pose_error =
      vision::robust_pose_update(pose_measurements, damping, min_inlier_variance, sigma2_max,
                                 gravity_prior, pose, residuals, jacobians, errors);
  if (!pose_finite(pose)) pose = before;
  return pose_error;
}

// Searches the candidate buckets from the coarsest level to min_search_scale within per-level and
// total caps. After 16 finds it steps the pose and narrows the window. It returns true only when
// reinitialisation asks track to reselect candidates from the improved pose.
bool Tracker::Impl::level_loop(bool reinit_mode, bool& restarted) {
  int delta = reinit_mode
                  ? vision::global_config.get_int("slam.tracker.relocalization_search_delta", 15)
                  : vision::global_config.get_int("slam.tracker.search_delta", 10);
  // The window half-size is clamped to 0..64 pixels on each level.
  delta = std::min(std::max(delta, 0), 64);
  pose_measurements.clear();
  measured_points.clear();
  int found = 0;
  bool intermediate_done = false;
  for (int level = kLevels - 1; level >= min_search_scale; --level) {
    int found_level = 0;
    for (Candidate& c : candidates[level]) {
      // Stops at the total cap or at this level's cap; the remaining candidates of the level are
      // left unsearched.
      if (found >= max_track_total || found_level >= max_track_per_scale) break;
      if (search(c, level, delta)) {
        ++found;
        ++found_level;
        ++found_per_level[std::size_t(level)];
      }
    }
    // Once 16 points are found, three coarse pose steps with a variance limit of 0.1 correct the
    // pose before finer levels. The window then shrinks to 5 pixels.
    if (found >= 16 && !intermediate_done) {
      prepare_pose_buffers();
      for (int i = 0; i < 3; ++i) pose_step(0.1);
      // In reinitialisation a fourth step runs. On the first time through, six more run and track
      // starts over with new candidates from this pose; restarted prevents a second restart.
      if (reinit_mode) {
        pose_step(0.1);
        if (!restarted) {
          for (int i = 0; i < 6; ++i) pose_step(0.1);
          restarted = true;
          return true;
        }
      }
      delta = 5;
      intermediate_done = true;
    }
    // Widens nothing: it only caps a window that is still wide, and after the intermediate steps
    // delta is already 5.
    if (found >= 26) delta = std::min(delta, 10);
    if (found >= max_track_total) break;
  }
  return false;
}

// The final pass: one step with the tight variance limit, then classification of each measurement,
// per-point statistics and possible removal requests.
void Tracker::Impl::update_pose(int& num_inliers, int& num_outliers) {
  inlier_ids.clear();
  if (pose_measurements.empty()) {
    num_inliers = 0;
    num_outliers = 0;
    return;
  }
  prepare_pose_buffers();
  pose_step(max_inlier_variance);
  const double c = errors.cutoff;
  for (std::size_t i = 0; i < pose_measurements.size(); ++i) {
    const MapPoint& point = map->points[std::size_t(measured_points[i])];
    const double r2 = errors.squared_errors[i];
    // A measurement is an inlier when it lies within the cutoff and its weight (1 - r2/c)^2
    // exceeds 0.1, that is, r2/c below about 0.684. For example, with c = 1, r2 = 0.5 gives 0.25
    // (inlier) and r2 = 0.7 gives 0.09 (outlier).
    const bool inlier = c > 0 && r2 <= c && (1 - r2 / c) * (1 - r2 / c) > 0.1;
    if (inlier) inlier_ids.push_back(point.id);
    TrackedPoint* s = tracked_point(point.id);
    if (s == nullptr) continue;
    const TooN::Vector<2>& e = residuals[i];
    const double e2 = e * e;
    if (std::isfinite(e2)) {
      // Incremental mean: the old mean is weighted by the earlier observation count, then
      // observations is incremented.
      s->mean_squared_residual =
          (s->mean_squared_residual * s->observations + e2) / (s->observations + 1);
    }
    ++s->observations;
    if (!inlier) ++s->outliers;
    s->last_frame = frame_count;
    // Removal needs more than 10 observations, more than half of them outliers, and a
    // well-converged pose (error below 1e-5), so that a bad frame does not condemn good points.
    // The deleted mark keeps the request from repeating.
    if (!point.is_protected && !point.deleted && !s->deleted && s->observations > 10 &&
        s->outliers > 0.5 * s->observations && pose_error < 1e-5) {
      s->deleted = true;
      if (mapper) mapper->request_point_removal(point.id);
    }
  }
  num_inliers = int(inlier_ids.size());
  num_outliers = int(pose_measurements.size()) - num_inliers;
}

// Judges the current pose from the gravity agreement, inlier counts, the inlier ratio and the
// pixel error.
bool Tracker::Impl::is_tracking_good(const OptionalVector3& gravity) const {
  if (closest_keyframe_id == -1) return false;
  if (gravity) {
    const TooN::Vector<3> up = map->up_vector();
    if (all_finite(up)) {
      // When gravity seen in the world is exactly -up, d is zero. With weight 0.5 the squared gap
      // may reach 0.0048, and after a pose reset only 0.0024. The gravity check applies only when
      // rotating slower than 1 rad/s.
      const TooN::Vector<3> d = pose.get_rotation().inverse() * *gravity + up;
      const double w = pose_prior_reinitialised ? 1.0 : 0.5;
      if (w * (d * d) > 0.0024 && angular_velocity * angular_velocity < 1) return false;
    }
  }
  int found = 0;
  for (int f : found_per_level) found += f;
  const int inliers = last_inlier_count;
  // Enough inliers make tracking good whenever the pixel error is under 1, without the ratio test.
  if (inliers >= num_inliers_for_certain_tracking) return pose_error_px < 1;
  if (inliers < 15 && good_frame_count < 3) return false;
  if (inliers < 5) return false;
  // Reached only with 5 or more inliers, so found is positive and the ratio is defined.
  return double(inliers) / found > 0.5 && pose_error_px < 1;
}

// Updates velocity and angular velocity from the relative motion since the frame started. With a
// gyro it learns the gyro bias instead of the angular velocity.
void Tracker::Impl::update_motion_model(const TooN::SE3<double>& start, double dt,
                                        const OptionalVector3& rotation_rate,
                                        bool gyro_bias_correction) {
  int found = 0;
  for (int f : found_per_level) found += f;
  TooN::Vector<6> d = TooN::Zeros;
  // Motion is measured only on a well-converged frame where more than half of the found points
  // were inliers. The first such frame only sets has_previous_pose.
  if (pose_error < 2e-5 && found > 0 && double(last_inlier_count) / found > 0.5 &&
      !pose_prior_reinitialised) {
    // The log of the relative motion divided by dt gives a twist per second, translation first and
    // rotation second.
    if (has_previous_pose) d = (pose * start.inverse()).ln() / dt;
    has_previous_pose = true;
  }
  // Any non-finite component zeroes the whole measured motion.
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(d[i])) d = TooN::Zeros;
  if (pose_prior_reinitialised) {
    velocity = TooN::Zeros;
    angular_velocity = TooN::Zeros;
    return;
  }
  // A decaying blend: with an old velocity of 0 and a measured motion of 1, the result is 0.95 ×
  // 0.6 = 0.57.
  velocity = 0.95 * (0.6 * d.slice<0, 3>() + 0.4 * velocity);
  // With a gyro, track already set angular_velocity from it. When rotating slowly (squared rate
  // under 0.0225, that is, below 0.15 rad/s) the bias moves 2% toward the gap between the gyro and
  // the visual rate.
  if (!rotation_rate) {
    angular_velocity = 0.95 * (0.6 * d.slice<3, 3>() + 0.4 * angular_velocity);
  } else if (gyro_bias_correction && pose_error < 1e-6 &&
             *rotation_rate * *rotation_rate < 0.0225) {
    const TooN::Vector<3> update = 0.98 * g_gyro_bias + 0.02 * (*rotation_rate - d.slice<3, 3>());
    if (all_finite(update)) g_gyro_bias = update;
  }
  if (!all_finite(velocity)) velocity = TooN::Zeros;
  if (!all_finite(angular_velocity)) angular_velocity = TooN::Zeros;
}

// Returns the index of the recorded pose whose camera centre is nearest, with the squared
// distance. With no recorded poses it returns -1 and the maximum double.
int Tracker::Impl::distance_to_recorded_poses(const TooN::SE3<double>& p, double* distance) const {
  int best = -1;
  double best_distance = std::numeric_limits<double>::max();
  const TooN::Vector<3> centre = camera_centre(p);
  for (std::size_t i = 0; i < recorded_poses.size(); ++i) {
    const TooN::Vector<3> d = camera_centre(recorded_poses[i]) - centre;
    if (d * d < best_distance) {
      best_distance = d * d;
      best = int(i);
    }
  }
  if (distance) *distance = best_distance;
  return best;
}

// Gathers the inputs for decide_keyframe. It needs mapper to be non-null, which track ensures by
// calling it only with a link.
bool Tracker::Impl::need_new_keyframe() {
  const KeyframeSettings settings = mapper->keyframe_settings();
  KeyframeDecisionInput in;
  in.force = GlobalState::get(GlobalState::kForceKeyframe);
  in.no_keyframes = GlobalState::get(GlobalState::kNoKeyframes);
  in.frame_count = frame_count;
  in.last_keyframe_frame = last_keyframe_frame;
  in.temporal_limit = keyframe_temporal_limit;
  in.good_frame_count = good_frame_count;
  in.max_queue_size = settings.max_keyframe_queue_size;
  in.mode = settings.mode;
  in.stop_after_n_keyframes = settings.stop_after_n_keyframes;
  in.live_keyframes = int(map->keyframes.size());
  in.recorded_poses = int(recorded_poses.size());
  in.overlap_threshold = settings.new_keyframe_overlap_threshold;
  in.pose_error = pose_error;
  in.jitter_h = jitter.rms_xy;
  in.jitter_v = jitter.rms_z;
  in.queue_size = mapper->keyframe_queue_size();
  in.queue_empty = mapper->keyframe_queue_empty();

  double d_live, d_recorded, d_removed;
  const int live = map->nearest_keyframe(pose, 0.7, &d_live, true);
  const int recorded = distance_to_recorded_poses(pose, &d_recorded);
  const int removed = map->nearest_removed_keyframe(pose, &d_removed);
  if (live < 0) d_live = std::numeric_limits<double>::max();
  if (removed < 0) d_removed = std::numeric_limits<double>::max();
  // The smallest squared distance to any live, recorded or removed key frame; a missing one counts
  // as the maximum double.
  in.distance_squared = std::min({d_live, d_recorded, d_removed});
  double overlap = 0;
  // The largest view overlap with the nearest key frames of the three kinds.
  if (live >= 0)
    overlap = std::max(overlap,
                       vision::view_overlap(pose, map->keyframes[std::size_t(live)].pose, *camera));
  if (recorded >= 0)
    overlap = std::max(overlap,
                       vision::view_overlap(pose, recorded_poses[std::size_t(recorded)], *camera));
  if (removed >= 0)
    overlap = std::max(
        overlap,
        vision::view_overlap(pose, map->removed_keyframe_poses[std::size_t(removed)], *camera));
  in.overlap = overlap;
  // The largest squared distance of any key-frame centre from the first one.
  if (!map->keyframes.empty()) {
    const TooN::Vector<3> first = map->keyframes[0].camera_centre();
    for (std::size_t k = 1; k < map->keyframes.size(); ++k) {
      const TooN::Vector<3> d = map->keyframes[k].camera_centre() - first;
      in.largest_baseline_squared = std::max(in.largest_baseline_squared, d * d);
    }
  }
  const KeyframeDecision decision = decide_keyframe(in, keyframe_pending);
  last_keyframe_reason = decision.reason;
  return decision.add;
}

bool Tracker::Impl::hand_off_keyframe(const std::shared_ptr<SIFT::Pyramid>& frame_pyramid,
                                      const TooN::Vector<3>& accelerometer,
                                      const OptionalVector3& gravity) {
  // Falls back to the raw accelerometer when no gravity estimate is given.
  const TooN::Vector<3> keyframe_gravity = gravity ? *gravity : accelerometer;
  const KeyFrame keyframe(pose, *camera, frame_pyramid, false, keyframe_gravity,
                          current_media_time());
  corner_pairs.clear();
  for (const SimpleCornerTracker::Track& t : corner_tracker.tracks())
    corner_pairs.emplace_back(t.reference, t.current);
  const bool priority = GlobalState::get(GlobalState::kForceKeyframe);
  // When the mapper declines the key frame, nothing is recorded and the corner tracker keeps its
  // tracks.
  if (!mapper->add_keyframe(keyframe, keyframe_measurements, corner_pairs, priority)) return false;
  if (GlobalState::get(GlobalState::kReseedCornerTracker)) {
    std::vector<std::pair<double, double>> occupied;
    // All candidate positions of this frame are passed as occupied, so that the seeded corners
    // avoid points the map already tracks.
    for (const auto& list : candidates)
      for (const Candidate& c : list) occupied.emplace_back(c.u, c.v);
    corner_tracker.seed(
        frame_pyramid, occupied,
        vision::global_config.get_int("slam.tracker.simle_tracker_max_corners", 20),
        vision::global_config.get_int("slam.tracker.simle_tracker_max_corner_candidates", 1500));
  } else {
    corner_tracker.clear();
  }
  // Recorded only after the mapper accepted it, so that the key-frame decision treats this pose as
  // covered.
  recorded_poses.push_back(pose);
  last_keyframe_frame = frame_count;
  return true;
}

// Tracks one frame. It adopts the latest map, predicts the pose, searches and refines, retries
// once in reinitialisation mode on a first failure, then updates motion, corner tracking, jitter,
// the key-frame decision and coverage.
TrackingResult Tracker::Impl::track(const std::shared_ptr<SIFT::Pyramid>& frame_pyramid,
                                    const TooN::Vector<3>& accelerometer,
                                    const OptionalVector3& rotation_rate,
                                    const OptionalVector3& gravity, const vision::CameraModel& cam,
                                    double dt_seconds, bool gyro_bias_correction,
                                    TrackerMapperLink* link) {
  TrackingResult result;
  switch_map(link);
  // With no map, no closest key frame or no frame, the frame counts as lost without touching the
  // pose.
  if (!map || closest_keyframe_id == -1 || !frame_pyramid) {
    tracking_good = false;
    good_frame_count = 0;
    ++lost_frame_count;
    result.found_per_level = found_per_level;
    return result;
  }
  camera = &cam;
  frame = frame_pyramid.get();
  mapper = link;
  const OptionalVector3 usable_gravity =
      gravity && map->tracker_uses_up_vector && all_finite(map->up_vector()) && all_finite(*gravity)
          ? gravity
          : std::nullopt;

  // Converts pixel variance to normalised units. For example, with fx = fy = 500, s = 2 / 250000 =
  // 8e-6, so 0.5 px² becomes 4e-6.
  const double s = cam.inv_fx * cam.inv_fx + cam.inv_fy * cam.inv_fy;
  min_inlier_variance = min_inlier_variance_px * s;
  max_inlier_variance = max_inlier_variance_px * s;
  const TooN::SE3<double> start = pose;
  // dt is clamped to 0.005..0.15; for example, 0 becomes 0.005 and 0.3 becomes 0.15.
  const double dt = dt_seconds > kMinDt ? std::min(dt_seconds, kMaxDt) : kMinDt;

  if (rotation_rate && all_finite(*rotation_rate)) {
    const TooN::Vector<3> b =
        gyro_bias_correction ? TooN::Vector<3>(0.5 * g_gyro_bias) : TooN::Vector<3>(TooN::Zeros);
    // Averages this gyro reading with the previous one after subtracting the bias term b from
    // their sum.
    angular_velocity = (*rotation_rate + previous_rotation_rate - b) * 0.5;
    previous_rotation_rate = *rotation_rate;
  }
  // After a pose reset, the given pose is used as it is, with no motion prediction.
  if (!pose_prior_reinitialised) {
    TooN::Vector<6> motion;
    motion.slice<0, 3>() = dt * velocity;
    motion.slice<3, 3>() = dt * angular_velocity;
    // Without motion the pose stays bit for bit (the product would re-orthonormalise it).
    if (motion * motion > 0) {
      // Applies the predicted twist on the world side of the camera pose; the prediction is
      // dropped if it came out non-finite.
      const TooN::SE3<double> predicted = TooN::SE3<double>::exp(motion) * pose;
      if (pose_finite(predicted)) pose = predicted;
    }
  }
  // The gravity prior is rebuilt every frame, so that it is absent when this frame's gravity is
  // not usable.
  gravity_prior.reset();
  if (usable_gravity) {
    gravity_prior = vision::GravityPrior{*usable_gravity, map->up_vector()};
    if (pose_prior_reinitialised) align_to_gravity(*usable_gravity);
  }
  // Kept as the pose to report when the frame is lost.
  const TooN::SE3<double> predicted = pose;
  ++frame_count;

  bool reinit_mode = pose_prior_reinitialised;
  bool restarted = false;
  damping = 0.8;
  int num_inliers = 0, num_outliers = 0;
  // Each pass selects candidates and searches. A pass repeats after a reinitialisation restart
  // from level_loop, or once after a first failure following a good run.
  for (;;) {
    if (reinit_mode)
      damping = vision::global_config.get_double("slam.tracker.pose_prior_reinitialed", 0.01);
    keyframe_measurements.clear();
    std::fill(found_per_level.begin(), found_per_level.end(), 0);
    const_term_factor = vision::global_config.get_double("slam.tracker.const_term_factor", 0.8);
    select_candidates();
    votes.clear();
    if (level_loop(reinit_mode, restarted)) continue;

    // The key frame with the most votes from this pass's matches becomes the closest; ties go to
    // the lowest index.
    int best = -1, best_votes = 0;
    for (const auto& [index, count] : votes)
      if (count > best_votes) {
        best = index;
        best_votes = count;
      }
    if (best >= 0 && best < int(map->keyframes.size()))
      closest_keyframe_id = map->keyframes[std::size_t(best)].id;

    if (!pose_measurements.empty()) {
      // At least 15 pose steps, plus 15 more in reinitialisation mode.
      int n = std::max(15, min_final_pose_update_iterations);
      if (reinit_mode) n += 15;
      // EPnP needs four points; with fewer the pose steps start from the prediction.
      if (GlobalState::get(GlobalState::kEpnpAfterPoseReset) && pose_prior_reinitialised &&
          keyframe_measurements.size() >= 4) {
        std::vector<TooN::Vector<3>> world;
        std::vector<TooN::Vector<2>> image;
        for (const Measurement& m : keyframe_measurements) {
          const MapPoint* p = map->point_by_id(m.map_point_id);
          const TrackedPoint* t = tracked_point_if_any(m.map_point_id);
          if (p == nullptr || t == nullptr) continue;
          // Converts the last match position to level-0 pixels with the same centre convention as
          // search.
          const double scale = std::ldexp(1.0, t->last_level), offset = (scale - 1) / 2;
          world.push_back(p->position);
          image.push_back(TooN::makeVector(t->last_x * scale + offset, t->last_y * scale + offset));
        }
        if (world.size() >= 4) {
          TooN::SE3<double> solved = pose;
          vision::solve_epnp(world, image, cam, solved);
          if (pose_finite(solved)) pose = solved;
        }
      }
      prepare_pose_buffers();
      // All steps but the last five use a variance limit of 0.1 and the last five use the tight
      // one; for n = 15, steps 10 to 14 are tight.
      for (int i = 0; i < n; ++i) pose_step(i > n - 6 ? max_inlier_variance : 0.1);
    }
    update_pose(num_inliers, num_outliers);
    last_inlier_count = num_inliers;
    // Dividing by sqrt(s) turns the normalised error back into pixels.
    pose_error_px = std::sqrt(pose_error) / std::sqrt(s);
    tracking_good = is_tracking_good(usable_gravity);

    if (!pose_measurements.empty()) {
      double x_min = pose_measurements[0].x, x_max = x_min;
      double y_min = pose_measurements[0].y, y_max = y_min;
      for (const vision::PoseMeasurement& m : pose_measurements) {
        x_min = std::min(x_min, m.x);
        x_max = std::max(x_max, m.x);
        y_min = std::min(y_min, m.y);
        y_max = std::max(y_max, m.y);
      }
      // With fx = fy, this is half the measurements' bounding-box area in pixels, so boxes under
      // 2000 px², such as 40 × 50, count as lost.
      if ((x_max - x_min) * (y_max - y_min) / s < 1000) {
        std::cout << "LOST DUE TO SMALL TRACKED AREA\n";
        tracking_good = false;
      }
    }
    if (tracking_good && pose_finite(pose)) {
      ++good_frame_count;
      lost_frame_count = 0;
      break;
    }
    // The refined pose is discarded and the search starts again from the pose the frame began
    // with.
    tracking_good = false;
    pose = start;
    // A first failure after a good run (lost_frame_count still 0) gets one retry in
    // reinitialisation mode, aligned to gravity. restarted is set so that level_loop will not
    // restart that retry.
    if (lost_frame_count == 0 && !reinit_mode) {
      reinit_mode = true;
      restarted = true;
      if (usable_gravity) align_to_gravity(*usable_gravity);
      continue;
    }
    good_frame_count = 0;
    ++lost_frame_count;
    // A lost frame reports the motion-predicted pose, not the one from the frame's start.
    pose = predicted;
    break;
  }

  // Runs on lost frames too; its own convergence tests keep a bad pose from setting the velocity.
  update_motion_model(start, dt, rotation_rate, gyro_bias_correction);
  corner_tracker.track(*frame_pyramid);
  jitter.add_position(pose.get_translation(), pose.get_rotation().get_matrix());
  last_keyframe_reason = -1;
  if (link && need_new_keyframe())
    result.keyframe_added = hand_off_keyframe(frame_pyramid, accelerometer, gravity);
  // A forced key frame is one-shot: the flag is cleared whether or not a key frame was added.
  GlobalState::set(GlobalState::kForceKeyframe, false);

  int found = 0;
  for (int f : found_per_level) found += f;
  // Each side's gap blends 40% of the new value into the old. With 24 or fewer found points the
  // new value is 1 on every side.
  for (int i = 0; i < 4; ++i) {
    const double c = std::min(coverage.side[i], 1.0);
    const double g = found <= 24 ? 1.0 : 1.0 - c;
    coverage_gaps[i] = 0.6 * coverage_gaps[i] + 0.4 * g;
  }
  // The reset applies to a single frame.
  pose_prior_reinitialised = false;
  result.num_inliers = num_inliers;
  result.num_outliers = num_outliers;
  result.found_per_level = found_per_level;
  result.tracked = tracking_good;
  // Clears the frame-local pointers so that nothing outside this call uses them.
  mapper = nullptr;
  frame = nullptr;
  camera = nullptr;
  return result;
}

// ---------------------------------------------------------------------------------------------

Tracker::Tracker(std::shared_ptr<Map> map) : impl_(std::make_shared<Impl>(std::move(map))) {}

// The fourth parameter is not used.
TrackingResult Tracker::track(const std::shared_ptr<SIFT::Pyramid>& frame,
                              const TooN::Vector<3>& accelerometer,
                              const OptionalVector3& rotation_rate, const OptionalVector3&,
                              const OptionalVector3& gravity, const vision::CameraModel& camera,
                              double dt_seconds, bool gyro_bias_correction,
                              TrackerMapperLink* mapper) {
  return impl_->track(frame, accelerometer, rotation_rate, gravity, camera, dt_seconds,
                      gyro_bias_correction, mapper);
}

bool Tracker::is_tracking_good() const {
  return impl_->tracking_good;
}
int Tracker::good_frame_count() const {
  return impl_->good_frame_count;
}
int Tracker::lost_frame_count() const {
  return impl_->lost_frame_count;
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
int Tracker::last_keyframe_reason() const {
  return impl_->last_keyframe_reason;
}
double Tracker::pose_error_px() const {
  return impl_->pose_error_px;
}

// The number of final pose passes that measured the point, or 0 for an id without a record.
int Tracker::point_match_count(int point_id) const {
  const TrackedPoint* tracked = impl_->tracked_point_if_any(point_id);
  return tracked == nullptr ? 0 : tracked->observations;
}

// Zeroing the velocities keeps the next frame from extrapolating the old motion onto the new pose.
void Tracker::set_pose(int closest_keyframe_id, const TooN::SE3<double>& pose_world_to_camera) {
  impl_->pose = pose_world_to_camera;
  impl_->velocity = TooN::Zeros;
  impl_->angular_velocity = TooN::Zeros;
  impl_->pose_prior_reinitialised = false;
  impl_->closest_keyframe_id = closest_keyframe_id;
}

// Like set_pose, but the next track call runs in reinitialisation mode and the good-frame run
// starts again.
void Tracker::reset_pose(int closest_keyframe_id, const TooN::SE3<double>& pose_world_to_camera) {
  set_pose(closest_keyframe_id, pose_world_to_camera);
  impl_->pose_prior_reinitialised = true;
  impl_->good_frame_count = 0;
}

std::shared_ptr<Map> Tracker::map() const {
  return impl_->map;
}

// Installs a map directly. A map with a different id clears the per-map state and keeps the
// closest key frame only if its id is still live there, else uses the first key frame's id.
void Tracker::set_map(std::shared_ptr<Map> map) {
  if (!map || map->keyframes.empty())
    throw std::invalid_argument("Tracker::set_map: the map holds no key frame");
  Impl& d = *impl_;
  const bool same_map = d.map && d.map->id == map->id;
  if (d.map && !same_map) {
    d.forget_map_state();
    const int id = d.closest_keyframe_id;
    if (id < 0 || id >= int(map->keyframe_index.size()) || map->keyframe_index[std::size_t(id)] < 0)
      d.closest_keyframe_id = map->keyframes[0].id;
  }
  d.map = std::move(map);
  // For the same map, records of points it no longer holds are dropped and normals it now carries
  // are cleared.
  if (same_map) d.forget_removed_points();
}

void Tracker::follow_mapper(TrackerMapperLink& mapper) {
  impl_->switch_map(&mapper);
}

// Resets the good-frame run and this frame's found counts and key-frame measurements, keeping the
// pose and motion state.
void Tracker::reset_frame_state() {
  impl_->good_frame_count = 0;
  impl_->keyframe_measurements.clear();
  impl_->keyframe_measurements.reserve(120);
  std::fill(impl_->found_per_level.begin(), impl_->found_per_level.end(), 0);
}

// Points at four doubles owned by the tracker, valid for as long as it exists and updated by each
// track call.
const double* Tracker::coverage_gaps() const {
  return impl_->coverage_gaps;
}

TooN::Vector<3> Tracker::gyro_bias() {
  return g_gyro_bias;
}
void Tracker::set_gyro_bias(const TooN::Vector<3>& bias) {
  g_gyro_bias = bias;
}

}  // namespace slam
