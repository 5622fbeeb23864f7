// Sparse Levenberg-Marquardt bundle adjuster: refines world-to-camera poses (and, with N = 7,
// one focal parameter per camera) and 3-D world points so that the points project onto their
// level-0 pixel measurements, under a Tukey-biweight robust cost. Points are eliminated by a
// Schur complement; only the reduced camera system over the free cameras is dense.
// N = 6 adjusts poses only; N = 7 also refines each camera's focal lengths.
// An adjuster is used once (fill, solve, read) by one thread; only the abort flag is shared.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <atomic>
#include <exception>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sdk/core/camera_model.h"
#include "sdk/core/config_store.h"

namespace bundleadjuster {

class BundleAdjusterException : public std::exception {
 public:
  explicit BundleAdjusterException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The adjuster's tunables, read from the "bundleadjuster." configuration keys. The
// thresholds bound the squared updates of one step: of a typical point (the mean over the free
// points, world units²; a sum over thousands of points would never fall under a threshold
// meant for one), summed over the free cameras' translations (world units²) and rotations
// (rad²), and the squared mean focal update (pixels²); a step under all four ends the run as
// converged.
struct SolverSettings {
  double lambda = 0.0;         // initial Levenberg-Marquardt damping
  double lambda_factor = 0.0;  // initial damping factor
  int max_iterations = 0;      // outer iterations, and attempts within one
  double point_convergence_threshold = 0.0;
  double camera_pos_convergence_threshold = 0.0;
  double camera_rot_convergence_threshold = 0.0;
  double focal_convergence_threshold = 0.0;

  // Reads the seven keys, storing the default 0 for missing ones.
  static SolverSettings from_config(vision::ConfigStore& config);
  static SolverSettings from_global_config();
};

// One entry of the point-camera table: a measurement of a point in a camera.
struct Observation {
  int camera;       // camera index
  int measurement;  // index into the adjuster's measurement list
};

struct Point {
  TooN::Vector<3> position;  // world frame
  TooN::Vector<3> candidate_position;
  TooN::Matrix<3> v = TooN::Zeros;  // sum of Jpᵀ Jp over the point's measurements
  TooN::Matrix<3> damped_inverse = TooN::Zeros;
  TooN::Vector<3> gradient = TooN::Zeros;  // sum of Jpᵀ r
  int id = 0;
  bool fixed = false;
};

// Sets point.damped_inverse to the inverse of V with its diagonal multiplied by (1 + lambda),
// or to zero when a diagonal element of V is 0 (a point without usable measurements). Returns
// false when the damped block is not positive definite; the inverse is then unusable.
bool invert_point_block(Point& point, double lambda);

template <int N>
struct Camera {
  TooN::SE3<double> pose;  // world to camera
  TooN::SE3<double> candidate_pose;
  vision::CameraModel camera;
  vision::CameraModel candidate_camera;
  TooN::Matrix<N> block = TooN::Zeros;  // sum of Jcᵀ Jc over the camera's measurements
  TooN::Vector<N> gradient = TooN::Zeros;
  int id = 0;
  bool fixed = false;
  bool dropped = false;
  int parameter_index = -1;   // first row in the reduced camera system; -1 when not free
  int measurement_count = 0;  // measurements in the camera-point table
};

// One measurement as added.
struct Measurement {
  double x = 0, y = 0;          // level-0 pixels
  double information_root = 1;  // sqrt(1 / variance), variance in pixels²
  int camera = 0;               // camera index
  int point = 0;                // point index
  // Position in the order of add_measurement: solve stores the measurements point by point,
  // and this keeps the list order for what depends on it.
  int sequence = 0;
  // At or behind the camera, or Tukey weight 0: removed at the end of the iteration.
  bool rejected = false;
  bool pruned = false;
  bool removed = false;
};

// A measurement's linearisation in the current iteration, parallel to the measurement list and
// allocated only while solve runs. Plain arrays, row-major, so the hot loops see flat doubles.
template <int N>
struct Linearisation {
  double residual[2];  // information-scaled measured - projected, times the Tukey weight
  // Jacobians of the information-scaled projection with respect to the camera parameters and
  // the point, times the Tukey weight; W = jcᵀ jp and Jpᵀ Jp are formed from them. Only the
  // translation columns of jc are set for a fixed camera.
  double jc[2][N];
  double jp[2][3];
  double squared_error;  // of the unweighted residual
};

// A measurement's point in its camera: the camera-frame point and, when it is in front of the
// camera, its level-0 pixel and the derivative of the pixel with respect to (x/z, y/z). Kept
// apart from the linearisation, which the solve's inner loops stream through.
struct Projection {
  double point_camera[3];
  double pixel[2];
  double derivative[2][2];
};

template <int N>
class BundleAdjuster {
  static_assert(N == 6 || N == 7, "six pose parameters, optionally one focal parameter");

 public:
  // Pruning keeps at most max_measurements_per_point measurements per point when it is at
  // least 1. This constructor reads the settings from the configuration store.
  explicit BundleAdjuster(int max_measurements_per_point);
  BundleAdjuster(int max_measurements_per_point, const SolverSettings& settings);

  // Ids are the caller's (map point and key-frame ids), non-negative.
  int add_point(const TooN::Vector<3>& position_world, int id, bool fixed);
  void add_camera(const TooN::SE3<double>& pose_world_to_camera, const vision::CameraModel& camera,
                  int id, bool fixed);
  // x, y in level-0 pixels; variance in pixels².
  void add_measurement(int camera_id, int point_id, double x, double y, double variance);
  // Sizes the id lookup tables ahead of the adds (ids below the counts need no growth).
  void reserve_ids(int camera_ids, int point_ids);
  // Whether an id was added; the accessors below throw for one that was not.
  bool has_point(int id) const;
  bool has_camera(int id) const;

  // 0 converged; 2 stopped by the abort flag or the iteration limit after an accepted step;
  // 1 no usable result.
  int solve();
  // abort may be set by another thread; it is read before every iteration and every attempt.
  int solve_abortable(const std::atomic<bool>& abort);

  const TooN::Vector<3>& point_position(int id) const;
  TooN::SE3<double> camera_pose(int id) const;
  const vision::CameraModel& camera_model(int id) const;
  // (camera id, point id) of every measurement solve removed, in removal order.
  const std::vector<std::pair<int, int>>& removed_measurements() const { return removed_; }
  std::set<int> dropped_camera_ids() const;

  int iteration_count() const { return iteration_count_; }
  double robust_scale() const { return robust_scale_; }  // s², squared pixels
  double lambda() const { return lambda_; }
  double lambda_factor() const { return lambda_factor_; }
  bool pruning_pending() const { return pruning_pending_; }
  const SolverSettings& settings() const { return settings_; }
  int parameter_index(int camera_id) const;
  int free_camera_count() const { return free_camera_count_; }

 private:
  int camera_index(int id) const;
  int iterate(const std::atomic<bool>& abort);
  void order_by_point();
  void build_tables();
  void compute_residuals();
  double weight_and_accumulate();
  void prune();
  void remove_marked_measurements();
  void release_scratch();
  void build_reduced_system(double lambda);
  void back_substitute(const std::vector<double>& camera_updates);
  const Observation* table_begin(int point) const {
    return point_table_.data() + point_table_start_[point];
  }
  const Observation* table_end(int point) const {
    return point_table_.data() + point_table_start_[point + 1];
  }
  // Also keeps each measurement's candidate projection, for the next iteration when accepted.
  double candidate_error();

  std::vector<Point> points_;
  // The measurement list: in the order of add_measurement until solve, which stores it point by
  // point (the sequence numbers keep the list order).
  std::vector<Measurement> measurements_;
  int measurements_added_ = 0;
  std::vector<Linearisation<N>> linearisations_;  // only during solve
  // Parallel to the measurement list, only during solve: the current state's projections while
  // an iteration linearises, then the last attempt's candidate ones.
  std::vector<Projection> projections_;
  // The projections are those of the current state (an attempt was accepted last), so the
  // next iteration need not project again.
  bool projections_current_ = false;
  std::vector<Camera<N>> cameras_;
  int iteration_count_ = 0;
  double robust_scale_ = 0.2;
  int max_measurements_per_point_;
  bool pruning_pending_;
  int free_camera_count_ = 0;
  std::vector<std::pair<int, int>> removed_;
  std::vector<int> point_index_;
  std::vector<int> camera_index_;
  // The point-camera table, sparse: the entries of point i, in camera order, are
  // point_table_[point_table_start_[i] .. point_table_start_[i + 1]). Its transpose, the
  // camera-point table, is kept only as each camera's measurement count, which is all that
  // is asked of it. Storage grows with the measurements, not with cameras x points.
  std::vector<Observation> point_table_;
  std::vector<int> point_table_start_;
  SolverSettings settings_;
  double lambda_;
  double lambda_factor_;

  // Scratch of one solve, kept to avoid reallocating the dense system per attempt.
  std::vector<double> system_;
  std::vector<double> rhs_;
  std::vector<double> squared_errors_;
};

extern template class BundleAdjuster<6>;
extern template class BundleAdjuster<7>;

}  // namespace bundleadjuster
