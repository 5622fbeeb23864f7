/*
 * Implements the registration side of the bundle adjuster: reading solver settings from the
 * configuration store, adding points, cameras and measurements under caller ids, and reading
 * results back by id. Ids map to vector positions through the point_index_ and camera_index_
 * tables, which hold -1 for ids never added. add_measurement stores those positions, not the ids.
 * solve runs solve_abortable with a flag nothing can set. Only the explicit instantiations for N =
 * 6 and N = 7 are compiled here.
 */
#include "sdk/vision/bundleadjuster/bundle_adjuster.h"

#include <cmath>
#include <limits>
#include <sstream>

namespace bundleadjuster {
namespace {

// The configured iteration limit is a double truncated toward zero; out-of-range and NaN
// values are clamped rather than converted with undefined behaviour.
int iteration_limit(double value) {
  // NaN fails this comparison and gives 0, as do zero and negative values. 12.9 gives 12, and 1e12
  // gives the int maximum.
  if (!(value > 0.0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  return static_cast<int>(value);
}

int lookup(const std::vector<int>& table, int id) {
  // -1 covers negative ids, ids past the table, and gaps the table was grown over.
  if (id < 0 || static_cast<size_t>(id) >= table.size()) return -1;
  return table[id];
}

// Grows an id table to hold id, new entries -1; existing entries are left alone, so a failed
// add leaves every id where it was.
void make_room(std::vector<int>& table, int id) {
  // For id 5 on an empty table, the size becomes 6 and all six entries are -1.
  if (static_cast<size_t>(id) >= table.size()) table.resize(static_cast<size_t>(id) + 1, -1);
}

}  // namespace

SolverSettings SolverSettings::from_config(vision::ConfigStore& config) {
  SolverSettings s;
  // Each key missing from the store yields 0, so an empty configuration gives zero damping, zero
  // thresholds and max_iterations 0.
  s.lambda = config.get_double("bundleadjuster.lambda", 0.0);
  s.lambda_factor = config.get_double("bundleadjuster.lambda_factor", 0.0);
  s.max_iterations = iteration_limit(config.get_double("bundleadjuster.max_iterations", 0.0));
  s.point_convergence_threshold =
      config.get_double("bundleadjuster.point_convergence_threshold", 0.0);
  s.camera_pos_convergence_threshold =
      config.get_double("bundleadjuster.camera_pos_convergence_threshold", 0.0);
  s.camera_rot_convergence_threshold =
      config.get_double("bundleadjuster.camera_rot_convergence_threshold", 0.0);
  s.focal_convergence_threshold =
      config.get_double("bundleadjuster.focal_convergence_threshold", 0.0);
  return s;
}

SolverSettings SolverSettings::from_global_config() {
  return from_config(vision::global_config);
}

template <int N>
BundleAdjuster<N>::BundleAdjuster(int max_measurements_per_point)
    : BundleAdjuster(max_measurements_per_point, SolverSettings::from_global_config()) {}

template <int N>
BundleAdjuster<N>::BundleAdjuster(int max_measurements_per_point, const SolverSettings& settings)
    : max_measurements_per_point_(max_measurements_per_point),
      pruning_pending_(max_measurements_per_point >= 1),
      settings_(settings),
      lambda_(settings.lambda),
      lambda_factor_(settings.lambda_factor) {}

template <int N>
int BundleAdjuster<N>::add_point(const TooN::Vector<3>& position_world, int id, bool fixed) {
  if (id < 0) throw BundleAdjusterException("Invalid point id");
  Point point;
  point.position = position_world;
  point.candidate_position = position_world;
  point.id = id;
  point.fixed = fixed;
  // The index is taken before push_back, so it is the new point's position. Adding an id twice
  // points the table at the new point; the earlier point stays in points_ but can no longer be
  // reached by id.
  const int index = static_cast<int>(points_.size());
  make_room(point_index_, id);
  points_.push_back(std::move(point));
  point_index_[id] = index;
  return index;
}

template <int N>
void BundleAdjuster<N>::add_camera(const TooN::SE3<double>& pose_world_to_camera,
                                   const vision::CameraModel& camera, int id, bool fixed) {
  if (id < 0) throw BundleAdjusterException("Invalid camera id");
  Camera<N> record;
  record.pose = pose_world_to_camera;
  // The candidate pose starts as the identity, while the candidate camera starts as a copy of the
  // model.
  record.candidate_pose = TooN::SE3<double>();
  record.camera = camera;
  record.candidate_camera = camera;
  record.id = id;
  record.fixed = fixed;
  // Free cameras take consecutive blocks of N rows in the order they are added: with N = 6, the
  // third free camera starts at row 12. Fixed cameras take no rows.
  record.parameter_index = fixed ? -1 : N * free_camera_count_;
  const int index = static_cast<int>(cameras_.size());
  make_room(camera_index_, id);
  cameras_.push_back(record);
  camera_index_[id] = index;
  if (!fixed) ++free_camera_count_;
}

template <int N>
void BundleAdjuster<N>::add_measurement(int camera_id, int point_id, double x, double y,
                                        double variance) {
  const int point = lookup(point_index_, point_id);
  // lookup gives -1 for an unknown id, so the message then reports index -1.
  if (point < 0 || point >= static_cast<int>(points_.size())) {
    std::ostringstream message;
    message << "Invalid point index " << point << " for id " << point_id
            << " (point vector size is " << points_.size() << ")";
    throw BundleAdjusterException(message.str());
  }
  const int camera = lookup(camera_index_, camera_id);
  if (camera < 0 || camera >= static_cast<int>(cameras_.size())) {
    std::ostringstream message;
    message << "Invalid camera index " << camera << " (camera vector size is " << cameras_.size()
            << ")";
    throw BundleAdjusterException(message.str());
  }
  Measurement m;
  m.x = x;
  m.y = y;
  m.camera = camera;
  m.point = point;
  // Variance 4 gives 0.5. Variance 0 gives infinity and a negative variance gives NaN; neither is
  // rejected here.
  m.information_root = std::sqrt(1.0 / variance);
  // Taking the count before the increment numbers measurements 0, 1, 2 in add order; the sequence
  // field carries that order through solve's reordering.
  m.sequence = measurements_added_;
  measurements_.push_back(m);
  ++measurements_added_;
}

template <int N>
void BundleAdjuster<N>::reserve_ids(int camera_ids, int point_ids) {
  // The arguments are counts, not ids: reserve_ids(10, 0) sizes the camera table for ids 0 to 9
  // and leaves the point table alone.
  if (camera_ids > 0) make_room(camera_index_, camera_ids - 1);
  if (point_ids > 0) make_room(point_index_, point_ids - 1);
}

template <int N>
bool BundleAdjuster<N>::has_point(int id) const {
  // Unlike the accessors below, an unknown id yields false rather than an exception.
  return lookup(point_index_, id) >= 0;
}

template <int N>
bool BundleAdjuster<N>::has_camera(int id) const {
  return lookup(camera_index_, id) >= 0;
}

template <int N>
int BundleAdjuster<N>::solve() {
  // The flag is local and never written, so the abort checks never fire.
  const std::atomic<bool> never(false);
  return solve_abortable(never);
}

template <int N>
const TooN::Vector<3>& BundleAdjuster<N>::point_position(int id) const {
  const int index = lookup(point_index_, id);
  if (index < 0) throw BundleAdjusterException("Invalid point id");
  return points_[index].position;
}

template <int N>
int BundleAdjuster<N>::camera_index(int id) const {
  const int index = lookup(camera_index_, id);
  // All three camera accessors go through this check, so each throws for an id that was never
  // added.
  if (index < 0) throw BundleAdjusterException("Invalid camera id");
  return index;
}

template <int N>
TooN::SE3<double> BundleAdjuster<N>::camera_pose(int id) const {
  // Returned by value, as a copy of the current pose.
  return cameras_[camera_index(id)].pose;
}

template <int N>
const vision::CameraModel& BundleAdjuster<N>::camera_model(int id) const {
  return cameras_[camera_index(id)].camera;
}

template <int N>
int BundleAdjuster<N>::parameter_index(int camera_id) const {
  return cameras_[camera_index(camera_id)].parameter_index;
}

template <int N>
std::set<int> BundleAdjuster<N>::dropped_camera_ids() const {
  std::set<int> ids;
  // A std::set returns the ids in ascending order and each only once, whatever their order in
  // cameras_.
  for (const Camera<N>& camera : cameras_) {
    if (camera.dropped) ids.insert(camera.id);
  }
  return ids;
}

// These match the extern declarations in the header, and the static_assert already limits N to
// these two values.
template class BundleAdjuster<6>;
template class BundleAdjuster<7>;

}  // namespace bundleadjuster
