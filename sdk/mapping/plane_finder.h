// The planes of a map and the finder that keeps them: each map owns one finder bound to its
// own plane list, point normals, points, key frames and point-id table. Detection refits the
// planes it has, drops those that lost support or turned oblique, and finds new ones by
// RANSAC; the first plane is the main plane content stands on. Distances are in map units;
// one thread at a time, the one that owns the map. Random draws come from the finder's own
// generator, never from the process-wide one.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <optional>
#include <random>
#include <vector>

namespace slam {

class KeyFrame;
class MapPoint;

// A point on a plane and its unit normal, both world.
struct Plane {
  TooN::Vector<3> point;
  TooN::Vector<3> normal;

  Plane() = default;
  Plane(const TooN::Vector<3>& point, const TooN::Vector<3>& normal);
  // Takes the new plane's normal, turned to the old normal's side, and moves the point along
  // it onto the new plane.
  void update_from(const Plane& fitted);
};

struct MapPlane : Plane {
  int kind = 0;                      // fitting mode; 0: position and orientation refitted freely
  std::vector<int> assigned_points;  // ids of the points that belong to the plane
  bool locked = false;               // keeps its points; only its fit is refreshed
  bool removed = false;
  TooN::Vector<3> x_axis = TooN::makeVector(1.0, 0.0, 0.0);  // in-plane
  // Rotation columns (x axis, normal, x axis x normal), translation the point; plane to world.
  TooN::SE3<double> pose;

  MapPlane();
  void set_from_pose(const TooN::SE3<double>& plane_pose);
  // Rebuilds the pose from point, normal and x axis (made orthogonal to the normal).
  void update_pose();
  void update_pose_from_axes() { update_pose(); }
};

// Centroid of the positions and the unit normal of least scatter about it. At least one
// position.
Plane fit_plane(const std::vector<TooN::Vector<3>>& positions);
Plane fit_plane_to_points(const std::vector<TooN::Vector<3>>& positions);

// RANSAC for the plane with the most positions closer than distance to it, 500 rounds of
// three samples drawn from random, then refined by least squares while its support grows.
// Empty when there are fewer positions than min_support or no sample beats min_support.
std::optional<Plane> find_plane_ransac(const std::vector<TooN::Vector<3>>& positions,
                                       double distance, int min_support, std::mt19937& random);

class PlaneFinder {
 public:
  PlaneFinder(std::vector<MapPlane>& planes,
              std::vector<std::optional<TooN::Vector<3>>>& point_normals,
              std::vector<MapPoint>& points, std::vector<KeyFrame>& keyframes,
              std::vector<int>& point_index);
  PlaneFinder(const PlaneFinder&) = delete;
  PlaneFinder& operator=(const PlaneFinder&) = delete;

  // Brings the planes up to date with the map's points; down_world is the down direction.
  // frame (the tracker frame) plays no part in the result.
  void detect(const TooN::Vector<3>& down_world, int frame);
  // Appends a plane that takes every point of no plane within distance of it.
  void add_plane(const Plane& plane, const TooN::Vector<3>& x_axis, double distance, bool locked);
  // All planes replaced by one locked plane without points, placed by the pose.
  void set_single_plane(const TooN::SE3<double>& plane_pose);
  void clear();

  const int min_refit_points = 10;
  const int min_first_plane_points = 20;
  const int min_plane_points = 40;
  const double refit_distance = 0.05;
  const double detect_distance = 0.05;

  // One entry per point id: 1 when the point belongs to a plane, else 0.
  std::vector<int> plane_assignment;
  // Plane RANSAC's draws; each map's finder starts from the same seed.
  std::mt19937 random{5489u};

 private:
  struct WorkingSet;
  void update_existing_planes(WorkingSet& set, const TooN::Vector<3>& down);
  void detect_new_planes(WorkingSet& set, const TooN::Vector<3>& down);
  void refit_plane(MapPlane& plane, const std::vector<int>& point_indices) const;
  // Of the listed entries, those whose squared distance from centre is at most the mean plus
  // half the standard deviation of all of theirs, in order.
  static void keep_compact(const WorkingSet& set, const TooN::Vector<3>& centre,
                           std::vector<int>& entries);
  void mark(int id, int value);

  std::vector<MapPlane>& planes_;
  std::vector<std::optional<TooN::Vector<3>>>& point_normals_;
  std::vector<MapPoint>& points_;
  std::vector<KeyFrame>& keyframes_;
  std::vector<int>& point_index_;
};

}  // namespace slam
