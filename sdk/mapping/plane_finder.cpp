/*
 * Keeps a map's planes in step with its points. detect builds a working set of every point with
 * its position, id and averaged view direction, lets update_existing_planes refit, reclaim and
 * prune the known planes, erases the pruned ones and then lets detect_new_planes run RANSAC on the
 * points still unclaimed. The plane list, plane_assignment and the per-point normals are shared
 * state rewritten on each pass, while add_plane, set_single_plane and clear edit the same tables
 * between passes. fit_plane and find_plane_ransac do the geometry and touch no finder state.
 */
#include "sdk/mapping/plane_finder.h"

#include <TooN/so3.h>

#include <algorithm>
#include <cmath>

#include "sdk/core/running_statistics.h"
#include "sdk/mapping/keyframe.h"
#include "sdk/mapping/map_point.h"
#include "sdk/vision/symmetric_eigen.h"

namespace slam {
namespace {

// |cos| of the angle between the normal and the vertical: later planes are kept only near
// horizontal or vertical. Refit tolerates 9 degrees, a new plane 6.
constexpr double kRefitObliqueLow = 0.15643446504023092;   // cos 81 degrees
constexpr double kRefitObliqueHigh = 0.9876883405951378;   // cos 9 degrees
constexpr double kDetectObliqueLow = 0.10452846326765344;  // cos 84 degrees
constexpr double kDetectObliqueHigh = 0.9945218953682733;  // cos 6 degrees
constexpr int kRansacRounds = 500;

// Both vectors are made unit, so the result lies in [0, 1]: 1 for a level plane, 0 for an upright
// one, whichever side the normal faces.
double vertical_cosine(const TooN::Vector<3>& down, const TooN::Vector<3>& normal) {
  return std::abs(TooN::unit(down) * TooN::unit(normal));
}

}  // namespace

Plane::Plane(const TooN::Vector<3>& point, const TooN::Vector<3>& normal)
    : point(point), normal(normal) {}

void Plane::update_from(const Plane& fitted) {
  TooN::Vector<3> n = fitted.normal;
  // A least-scatter fit gives either sign, so flipping keeps a normal from swapping sides from one
  // refit to the next.
  if (n * normal < 0) n = -n;
  normal = n;
  // Example: old point (1, 0, 5), normal +y, fit through (0, 2, 0) with normal −y: the normal is
  // flipped to +y, the signed distance (−1, 2, −5)·(0, 1, 0) = 2 moves the point to (1, 2, 5),
  // keeping its place within the plane.
  point = point + ((fitted.point - point) * n) * n;
}

MapPlane::MapPlane() : Plane(TooN::Zeros, TooN::makeVector(0.0, 1.0, 0.0)) {}

// Reads the axes from the rotation's columns (column 0 the x axis, column 1 the normal), the
// layout update_pose writes; the pose is stored as given, not rebuilt.
void MapPlane::set_from_pose(const TooN::SE3<double>& plane_pose) {
  pose = plane_pose;
  const TooN::Matrix<3> r = plane_pose.get_rotation().get_matrix();
  point = plane_pose.get_translation();
  normal = r.T()[1];
  x_axis = r.T()[0];
}

void MapPlane::update_pose() {
  // (n × a) × n = a(n·n) − n(n·a): the x axis with its part along the normal removed, then made
  // unit, so a hint like (1, 0.5, 0) stays mostly along world x.
  const TooN::Vector<3> x = TooN::unit((normal ^ x_axis) ^ normal);
  TooN::Matrix<3> r;
  r.T()[0] = x;
  r.T()[1] = normal;
  // x × normal completes a right-handed frame, since the determinant of these three columns is |x
  // × normal|², which is positive.
  r.T()[2] = x ^ normal;
  const TooN::SO3<double> rotation(r);  // coerced to an exact rotation
  const TooN::Matrix<3> exact = rotation.get_matrix();
  // Axes are read back from the exact rotation so the stored normal and x axis match the pose.
  normal = exact.T()[1];
  x_axis = exact.T()[0];
  pose = TooN::SE3<double>(rotation, point);
}

Plane fit_plane(const std::vector<TooN::Vector<3>>& positions) {
  TooN::Vector<3> centroid = TooN::Zeros;
  for (const TooN::Vector<3>& p : positions) centroid += p;
  centroid /= static_cast<double>(positions.size());
  TooN::Matrix<3> scatter = TooN::Zeros;
  for (const TooN::Vector<3>& p : positions) {
    const TooN::Vector<3> d = p - centroid;
    // Sum of the outer products of the offsets from the centroid; symmetric, so its eigenvectors
    // are orthogonal.
    scatter += d.as_col() * d.as_row();
  }
  // The smallest eigenvector of the scatter is its smallest singular vector.
  TooN::Vector<3> values;
  TooN::Matrix<3> vectors;
  vision::symmetric_eigen<3>(scatter, values, vectors);
  // The sign of the eigenvector is arbitrary; update_from and detect_new_planes choose the side
  // afterwards.
  return Plane(centroid, TooN::unit(vectors[0]));
}

Plane fit_plane_to_points(const std::vector<TooN::Vector<3>>& positions) {
  return fit_plane(positions);
}

std::optional<Plane> find_plane_ransac(const std::vector<TooN::Vector<3>>& positions,
                                       double distance, int min_support, std::mt19937& random) {
  const int n = static_cast<int>(positions.size());
  // Three points are the least that span a plane, and a winner needs more than min_support
  // inliers, so fewer positions can never give one.
  if (n < min_support || n < 3) return std::nullopt;
  std::uniform_int_distribution<int> pick(0, n - 1);
  // Coordinates apart and about their mean, in floats: the support count of a round then runs
  // over three flat arrays four lanes at a time, and a distance of a few centimetres is far
  // above float rounding at map scale.
  TooN::Vector<3> mean = TooN::Zeros;
  for (const TooN::Vector<3>& p : positions) mean += p;
  mean /= static_cast<double>(n);
  std::vector<float> xs(n), ys(n), zs(n);
  for (int i = 0; i < n; ++i) {
    xs[i] = static_cast<float>(positions[i][0] - mean[0]);
    ys[i] = static_cast<float>(positions[i][1] - mean[1]);
    zs[i] = static_cast<float>(positions[i][2] - mean[2]);
  }
  const float limit = static_cast<float>(distance);
  constexpr int kBlock = 512;
  // A round wins only with strictly more inliers than best, so a plane supported by exactly
  // min_support points is never returned.
  int best = min_support;
  std::optional<Plane> plane;
  for (int round = 0; round < kRansacRounds; ++round) {
    const int a = pick(random), b = pick(random), c = pick(random);
    // Repeated indices give no plane; the round is spent without a retry, so fewer than 500 planes
    // may be tried.
    if (a == b || a == c || b == c) continue;
    const TooN::Vector<3>& origin = positions[a];
    const TooN::Vector<3> cross = (positions[b] - origin) ^ (positions[c] - origin);
    const double length_sq = cross * cross;
    // Collinear or near-coincident samples give a cross product too short to normalise.
    if (length_sq < 1e-10) continue;
    const TooN::Vector<3> normal = cross / std::sqrt(length_sq);
    const float nx = static_cast<float>(normal[0]), ny = static_cast<float>(normal[1]),
                nz = static_cast<float>(normal[2]);
    // With the sample origin's offset from the mean subtracted, the test below measures (p −
    // origin)·normal, the distance of p from the sampled plane.
    const float offset = static_cast<float>((origin - mean) * normal);
    auto inside = [&](int i) {
      return std::abs(xs[i] * nx + ys[i] * ny + zs[i] * nz - offset) < limit;
    };
    // Counted block by block; a round that can no longer beat the best stops early.
    int count = 0;
    // Stops once even all remaining points could not lift count above best. Example: n = 1000,
    // best = 600, 100 inliers in the first 512: 100 + 488 = 588 is not above 600, so the second
    // block is skipped and the partial count fails the test below.
    for (int begin = 0; begin < n && count + (n - begin) > best; begin += kBlock) {
      const int end = std::min(n, begin + kBlock);
      int block = 0;
      for (int i = begin; i < end; ++i) block += inside(i);
      count += block;
    }
    if (count <= best) continue;
    best = count;
    // The winner's point is the centroid of its inliers in the original double positions; the
    // sampled normal is kept until refinement.
    TooN::Vector<3> centroid = TooN::Zeros;
    for (int i = 0; i < n; ++i) {
      if (inside(i)) centroid += positions[i];
    }
    plane = Plane(centroid / static_cast<double>(count), normal);
  }
  if (!plane) return std::nullopt;
  std::vector<TooN::Vector<3>> support;
  // Refits to the points within distance of the current plane until the support stops growing;
  // best rises strictly each time and is bounded by the position count, so the loop ends. The last
  // fit is kept even when its support did not grow.
  for (;;) {
    support.clear();
    for (const TooN::Vector<3>& p : positions) {
      if (std::abs((p - plane->point) * plane->normal) < distance) support.push_back(p);
    }
    if (support.empty()) break;
    *plane = fit_plane(support);
    if (static_cast<int>(support.size()) <= best) break;
    best = static_cast<int>(support.size());
  }
  return plane;
}

// One entry per map point still to be claimed, in three parallel lists; removal moves the
// last entry into the freed place.
struct PlaneFinder::WorkingSet {
  std::vector<TooN::Vector<3>> positions;
  std::vector<int> ids;
  std::vector<TooN::Vector<3>> views;  // unit sum of directions towards the observing cameras

  // entries ascending and unique.
  void remove(const std::vector<int>& entries) {
    // Working from the highest index down, the last entry is never one still to be removed, since
    // all later listed entries are gone already. Entries after a removed place move, so indices
    // held from before a removal are stale afterwards.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      const int last = static_cast<int>(ids.size()) - 1;
      positions[*it] = positions[last];
      ids[*it] = ids[last];
      views[*it] = views[last];
      positions.pop_back();
      ids.pop_back();
      views.pop_back();
    }
  }
};

// Holds references only: the map's vectors must outlive the finder, and they are what detect
// rewrites.
PlaneFinder::PlaneFinder(std::vector<MapPlane>& planes,
                         std::vector<std::optional<TooN::Vector<3>>>& point_normals,
                         std::vector<MapPoint>& points, std::vector<KeyFrame>& keyframes,
                         std::vector<int>& point_index)
    : planes_(planes),
      point_normals_(point_normals),
      points_(points),
      keyframes_(keyframes),
      point_index_(point_index) {}

void PlaneFinder::mark(int id, int value) {
  // Ids outside the table are ignored, e.g. after clear has emptied it.
  if (id >= 0 && id < static_cast<int>(plane_assignment.size())) plane_assignment[id] = value;
}

void PlaneFinder::detect(const TooN::Vector<3>& down_world, int) {
  WorkingSet set;
  const std::size_t count = points_.size();
  set.positions.reserve(count);
  set.ids.reserve(count);
  set.views.reserve(count);
  std::vector<TooN::Vector<3>> centres;
  centres.reserve(keyframes_.size());
  for (const KeyFrame& k : keyframes_) centres.push_back(k.camera_centre());
  for (const MapPoint& p : points_) {
    TooN::Vector<3> view = TooN::Zeros;
    for (const Observation& o : p.observations) {
      // Observations of key frames past the list are skipped; a point with no usable observation
      // keeps a zero view, which adds nothing when a new plane's side is chosen.
      if (o.keyframe_index >= centres.size()) continue;
      const TooN::Vector<3> d = centres[o.keyframe_index] - p.position;
      const double length = std::sqrt(d * d);
      if (length > 0) view += d / length;
    }
    const double length = std::sqrt(view * view);
    set.positions.push_back(p.position);
    set.ids.push_back(p.id);
    set.views.push_back(length > 0 ? view / length : view);
  }
  // Marks and normals are rebuilt from nothing each pass: a point is marked only if a plane claims
  // it below.
  plane_assignment.assign(point_index_.size(), 0);
  point_normals_.assign(points_.size(), std::nullopt);
  // Order matters: existing planes claim points while the working set is still in map order, and
  // removed planes are erased before new detection so its first-plane threshold and tilt test see
  // only survivors.
  update_existing_planes(set, down_world);
  planes_.erase(std::remove_if(planes_.begin(), planes_.end(),
                               [](const MapPlane& plane) { return plane.removed; }),
                planes_.end());
  detect_new_planes(set, down_world);
}

void PlaneFinder::refit_plane(MapPlane& plane, const std::vector<int>& point_indices) const {
  // No indices: the plane is left as it was.
  if (point_indices.empty()) return;
  std::vector<TooN::Vector<3>> positions;
  positions.reserve(point_indices.size());
  for (int i : point_indices) positions.push_back(points_[i].position);
  plane.update_from(fit_plane(positions));
}

void PlaneFinder::keep_compact(const WorkingSet& set, const TooN::Vector<3>& centre,
                               std::vector<int>& entries) {
  vision::RunningStatistics statistics;
  std::vector<double> h(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TooN::Vector<3> d = set.positions[entries[i]] - centre;
    h[i] = d * d;
    statistics.add(h[i]);
  }
  // When all squared distances are equal the deviation is 0 and every entry is kept.
  const double limit = statistics.mean + 0.5 * statistics.standard_deviation();
  std::size_t write = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (h[i] <= limit) entries[write++] = entries[i];
  }
  entries.resize(write);
}

void PlaneFinder::update_existing_planes(WorkingSet& set, const TooN::Vector<3>& down) {
  // The working set is still in map order here: entry i is point i.
  std::vector<char> taken(set.ids.size(), 0);
  std::vector<int> indices, entries;
  for (std::size_t k = 0; k < planes_.size(); ++k) {
    MapPlane& plane = planes_[k];
    if (plane.removed) continue;
    indices.clear();
    for (int id : plane.assigned_points) {
      if (id >= 0 && id < static_cast<int>(point_index_.size()) && point_index_[id] >= 0) {
        indices.push_back(point_index_[id]);
      }
    }
    // First refit to the points the plane held, found through the id table; ids with no point
    // (index below 0) are skipped.
    refit_plane(plane, indices);
    // A locked plane stops here: its assigned list is kept, its points are not marked or taken and
    // its pose is not rebuilt.
    if (plane.locked) continue;
    entries.clear();
    for (std::size_t i = 0; i < set.ids.size(); ++i) {
      if (!taken[i] && std::abs((set.positions[i] - plane.point) * plane.normal) < refit_distance) {
        entries.push_back(static_cast<int>(i));
      }
    }
    keep_compact(set, plane.point, entries);
    // Below min_refit_points the plane is dropped; its old points already lost their marks when
    // the table was reset.
    if (static_cast<int>(entries.size()) < min_refit_points) {
      plane.removed = true;
      continue;
    }
    plane.assigned_points.clear();
    indices.clear();
    for (int e : entries) {
      plane.assigned_points.push_back(set.ids[e]);
      mark(set.ids[e], 1);
      taken[e] = 1;
      indices.push_back(e);
    }
    // Second refit, to the newly claimed points; entry e is point index e because the set is still
    // in map order.
    refit_plane(plane, indices);
    plane.update_pose();
    const double c = vertical_cosine(down, plane.normal);
    // k > 0 exempts only list position 0. Example: a wall tilted 20 degrees has |cos| = sin 20° ≈
    // 0.34, between cos 81° and cos 9°, so it is removed and its points released for new planes.
    if (k > 0 && c >= kRefitObliqueLow && c <= kRefitObliqueHigh) {
      plane.removed = true;
      for (int e : entries) {
        taken[e] = 0;
        mark(set.ids[e], 0);
      }
      continue;
    }
    for (int e : entries) point_normals_[e] = plane.normal;
  }
  std::vector<int> gone;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (taken[i]) gone.push_back(static_cast<int>(i));
  }
  // Collected in ascending order, as remove needs.
  set.remove(gone);
}

void PlaneFinder::detect_new_planes(WorkingSet& set, const TooN::Vector<3>& down) {
  // The loop condition is strict, so with the default threshold of 20 exactly 20 points find
  // nothing.
  int min = planes_.empty() ? min_first_plane_points : min_plane_points;
  std::vector<int> entries;
  while (static_cast<int>(set.ids.size()) > min) {
    const std::optional<Plane> found =
        find_plane_ransac(set.positions, detect_distance, min, random);
    if (!found) return;
    entries.clear();
    for (std::size_t i = 0; i < set.ids.size(); ++i) {
      if (std::abs((set.positions[i] - found->point) * found->normal) < detect_distance) {
        entries.push_back(static_cast<int>(i));
      }
    }
    keep_compact(set, found->point, entries);
    // Compaction can leave too few points; detection then stops rather than drawing again.
    if (static_cast<int>(entries.size()) < min) return;
    TooN::Vector<3> view = TooN::Zeros;
    for (int e : entries) view += set.views[e];
    MapPlane plane;
    plane.point = found->point;
    // The normal is turned towards the summed view directions, i.e. towards the cameras that saw
    // the points.
    plane.normal = view * found->normal < 0 ? -found->normal : found->normal;
    // Only the first plane found uses the lower threshold.
    min = min_plane_points;
    for (int e : entries) {
      plane.assigned_points.push_back(set.ids[e]);
      mark(set.ids[e], 1);
    }
    // Claimed points leave the set before the next RANSAC run; entries are ascending, as remove
    // needs.
    set.remove(entries);
    const TooN::Vector<3> axes[3] = {TooN::unit(down), TooN::makeVector(1.0, 0.0, 0.0),
                                     TooN::makeVector(0.0, 0.0, 1.0)};
    plane.x_axis = TooN::makeVector(0.0, 1.0, 0.0);
    // The first axis more than about 26 degrees from the normal (|cos| ≤ 0.9) becomes the x-axis
    // hint: down for a wall, world x for a floor whose normal is parallel to down, world y if none
    // qualifies.
    for (const TooN::Vector<3>& axis : axes) {
      if (std::abs(axis * plane.normal) <= 0.9) {
        plane.x_axis = axis;
        break;
      }
    }
    plane.update_pose();
    planes_.push_back(plane);
    const double c = vertical_cosine(down, plane.normal);
    // Tested after the push, so size ≥ 2 means this is not the only plane. Example: a 45-degree
    // plane has |cos| ≈ 0.71, between cos 84° and cos 6°, so it is popped, its marks undone and
    // detection ends for this pass.
    if (planes_.size() >= 2 && c >= kDetectObliqueLow && c <= kDetectObliqueHigh) {
      for (int id : planes_.back().assigned_points) mark(id, 0);
      planes_.pop_back();
      return;
    }
    for (int id : planes_.back().assigned_points) {
      // Normals go through the id table here, since removals have taken the working set out of map
      // order.
      if (id >= 0 && id < static_cast<int>(point_index_.size()) && point_index_[id] >= 0 &&
          point_index_[id] < static_cast<int>(point_normals_.size())) {
        point_normals_[point_index_[id]] = planes_.back().normal;
      }
    }
  }
}

void PlaneFinder::add_plane(const Plane& plane, const TooN::Vector<3>& x_axis, double distance,
                            bool locked) {
  MapPlane added;
  added.point = plane.point;
  added.normal = plane.normal;
  added.locked = locked;
  // A fresh map (or one whose planes were just cleared) has no assignment table yet.
  plane_assignment.resize(point_index_.size(), 0);
  for (const MapPoint& p : points_) {
    if (p.id < 0 || p.id >= static_cast<int>(plane_assignment.size())) continue;
    if (plane_assignment[p.id] != 0) continue;
    // Inclusive bound, unlike detection's strict one: a point exactly distance away is claimed.
    // Points get no normal here.
    if (std::abs((p.position - plane.point) * plane.normal) <= distance) {
      added.assigned_points.push_back(p.id);
      plane_assignment[p.id] = 1;
    }
  }
  added.x_axis = x_axis;
  added.update_pose_from_axes();
  planes_.push_back(added);
}

void PlaneFinder::set_single_plane(const TooN::SE3<double>& plane_pose) {
  // clear also empties the assignment table, so no point stays marked; the pose is kept exactly as
  // given, and a locked plane with no points is never moved by detect.
  clear();
  MapPlane single;
  single.locked = true;
  single.set_from_pose(plane_pose);
  planes_.push_back(single);
}

void PlaneFinder::clear() {
  planes_.clear();
  // point_normals_ is left as it is until the next detect.
  plane_assignment.clear();
}

}  // namespace slam
