#include "sdk/mapping/plane_finder.h"

#include <TooN/so3.h>

#include <cmath>

#include "sdk/mapping/keyframe.h"
#include "sdk/mapping/map_point.h"

namespace slam {

Plane::Plane(const TooN::Vector<3>& point, const TooN::Vector<3>& normal)
    : point(point), normal(normal) {}

void Plane::update_from(const Plane& fitted) {
  TooN::Vector<3> n = fitted.normal;
  if (n * normal < 0) n = -n;
  normal = n;
  point = point + ((fitted.point - point) * n) * n;
}

MapPlane::MapPlane() : Plane(TooN::Zeros, TooN::makeVector(0.0, 1.0, 0.0)) {}

void MapPlane::set_from_pose(const TooN::SE3<double>& plane_pose) {
  pose = plane_pose;
  const TooN::Matrix<3> r = plane_pose.get_rotation().get_matrix();
  point = plane_pose.get_translation();
  normal = r.T()[1];
  x_axis = r.T()[0];
}

void MapPlane::update_pose() {
  const TooN::Vector<3> x = TooN::unit((normal ^ x_axis) ^ normal);
  TooN::Matrix<3> r;
  r.T()[0] = x;
  r.T()[1] = normal;
  r.T()[2] = x ^ normal;
  const TooN::SO3<double> rotation(r);  // coerced to an exact rotation
  const TooN::Matrix<3> exact = rotation.get_matrix();
  normal = exact.T()[1];
  x_axis = exact.T()[0];
  pose = TooN::SE3<double>(rotation, point);
}

PlaneFinder::PlaneFinder(std::vector<MapPlane>& planes,
                         std::vector<std::optional<TooN::Vector<3>>>& point_normals,
                         std::vector<MapPoint>& points, std::vector<KeyFrame>& keyframes,
                         std::vector<int>& point_index)
    : planes_(planes),
      point_normals_(point_normals),
      points_(points),
      keyframes_(keyframes),
      point_index_(point_index) {}

void PlaneFinder::detect(const TooN::Vector<3>&, int) {
  plane_assignment.assign(point_index_.size(), 0);
  point_normals_.assign(points_.size(), std::nullopt);
  for (MapPlane& plane : planes_) {
    std::vector<int> kept;
    for (int id : plane.assigned_points) {
      if (id < 0 || id >= static_cast<int>(point_index_.size()) || point_index_[id] < 0) continue;
      kept.push_back(id);
      plane_assignment[id] = 1;
      point_normals_[point_index_[id]] = plane.normal;
    }
    plane.assigned_points.swap(kept);
  }
}

void PlaneFinder::add_plane(const Plane& plane, const TooN::Vector<3>& x_axis, double distance,
                            bool locked) {
  MapPlane added;
  added.point = plane.point;
  added.normal = plane.normal;
  added.locked = locked;
  plane_assignment.resize(point_index_.size(), 0);
  for (const MapPoint& p : points_) {
    if (p.id < 0 || p.id >= static_cast<int>(plane_assignment.size())) continue;
    if (plane_assignment[p.id] != 0) continue;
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
  clear();
  MapPlane single;
  single.locked = true;
  single.set_from_pose(plane_pose);
  planes_.push_back(single);
}

void PlaneFinder::clear() {
  planes_.clear();
  plane_assignment.clear();
}

}  // namespace slam
