/*
 * Implements MapPoint's work on its observation list and its geometry in key frames, reaching key
 * frames and measurements through the point's map pointer. Observation edits find an entry by
 * key-frame position and change only the first match. Deletion flags each observed measurement as
 * an outlier, so the map's point clean-up can drop the measurements with the point. Projection,
 * depth, uncertainty and view scoring treat key-frame poses as world-to-camera transforms, whose
 * third rotation row is the camera's viewing axis in world coordinates.
 */
#include "sdk/mapping/map_point.h"

#include <cmath>
#include <limits>

#include "sdk/mapping/keyframe.h"
#include "sdk/mapping/map.h"

namespace slam {

namespace {

// Cosines of 0.08 and 0.35 radians in single precision: a second view within 0.08 rad of the
// scored one makes the point worthless to it; beyond 0.35 rad it counts in full.
const float kCosSameView = std::cos(0.08f);
const float kCosDistinctView = std::cos(0.35f);

// Surfaces whose normal does not face the camera by more than this are not visible.
constexpr double kMaxFacingDot = -0.18;
// Projections nearer than this to any image edge are rejected. For a 640 by 480 image, u must lie
// in [4, 636] and v in [4, 476], ends included.
constexpr double kBorderPixels = 4;

// Depth of a world point in the key frame's camera: the z row of the world-to-camera transform
// applied to it.
double depth_in(const KeyFrame& keyframe, const TooN::Vector<3>& position_world) {
  return keyframe.pose.get_rotation().get_matrix()[2] * position_world +
         keyframe.pose.get_translation()[2];
}

}  // namespace

MapPoint::MapPoint(const TooN::Vector<3>& position_world) : position(position_world) {}

MapPoint::MapPoint(const TooN::Vector<3>& position_world, const TooN::Vector<3>& normal_world)
    : position(position_world), normal(normal_world) {}

void MapPoint::add_observation(const Observation& observation) {
  observations.push_back(observation);
}

// The found slot takes the last observation, so the order of the rest changes. Only the first
// match goes; an unknown index removes nothing but still runs the emptiness check below.
void MapPoint::remove_observation(int keyframe_index) {
  for (std::size_t i = 0; i < observations.size(); ++i) {
    if (observations[i].keyframe_index != keyframe_index) continue;
    observations[i] = observations.back();
    observations.pop_back();
    break;
  }
  // No measurement is flagged here, since none is left to flag. A point that is already deleted
  // keeps its flag.
  if (observations.empty() && !is_protected && !deleted) deleted = true;
}

bool MapPoint::observed_in(int keyframe_index) const {
  for (const Observation& o : observations) {
    if (o.keyframe_index == keyframe_index) return true;
  }
  return false;
}

bool MapPoint::observed_in_keyframe_id(int keyframe_id) const {
  // The map's keyframe_index table maps ids to positions and holds -1 for removed key frames, so
  // the lookup needs both a bounds check and a sign check.
  if (keyframe_id < 0 || keyframe_id >= static_cast<int>(map->keyframe_index.size())) {
    return false;
  }
  const int index = map->keyframe_index[keyframe_id];
  return index >= 0 && observed_in(index);
}

// Only the first observation at old_index is renamed, and the new position is stored in 16 bits.
void MapPoint::replace_keyframe_index(int old_index, int new_index) {
  for (Observation& o : observations) {
    if (o.keyframe_index == old_index) {
      o.keyframe_index = static_cast<std::uint16_t>(new_index);
      return;
    }
  }
}

void MapPoint::set_measurement_index(int keyframe_index, int measurement_index) {
  for (Observation& o : observations) {
    if (o.keyframe_index == keyframe_index) {
      o.measurement_index = static_cast<std::uint16_t>(measurement_index);
      return;
    }
  }
}

// i counts observations, not key frames, and must be below observations.size().
KeyFrame& MapPoint::keyframe_of_observation(int i) const {
  return map->observed_keyframe(observations[i]);
}

void MapPoint::mark_deleted() {
  if (is_protected || deleted) return;
  delete_and_flag_measurements();
}

void MapPoint::force_delete() {
  if (deleted) return;
  delete_and_flag_measurements();
}

// The observations stay in place. The outlier flags let the map's point clean-up erase the
// measurements together with the point.
void MapPoint::delete_and_flag_measurements() {
  deleted = true;
  for (const Observation& o : observations) map->observed_measurement(o).set_outlier();
}

std::optional<TooN::Vector<2>> MapPoint::project_into(const KeyFrame& keyframe) const {
  if (deleted) return std::nullopt;
  const TooN::Matrix<3> r = keyframe.pose.get_rotation().get_matrix();
  const TooN::Vector<3>& t = keyframe.pose.get_translation();
  // The normal must point back at the camera: its dot product with the viewing axis must be at
  // most -0.18. With the identity pose the axis is (0, 0, 1), so a normal with z = -0.19 passes
  // and one with z = -0.17 fails.
  if (normal && *normal * r[2] > kMaxFacingDot) return std::nullopt;
  const double z = r[2] * position + t[2];
  // The negated test rejects a NaN depth as well as zero and negative ones.
  if (!(z > 0)) return std::nullopt;
  const double xn = (r[0] * position + t[0]) / z;
  const double yn = (r[1] * position + t[1]) / z;
  const vision::CameraModel& c = keyframe.camera;
  const double radius = std::sqrt(xn * xn + yn * yn);
  double factor = 1;
  // Near the image centre, or with omega 0, the factor stays 1. This also avoids dividing by a
  // radius close to zero.
  if (radius >= 0.001 && c.omega != 0) {
    factor = c.inv_omega * std::atan(c.two_tan_half_omega * radius) / radius;
  }
  const double u = c.cx + factor * xn * c.fx;
  const double v = c.cy + factor * yn * c.fy;
  // The negated form rejects NaN coordinates as well as points in the border band.
  if (!(u >= kBorderPixels && v >= kBorderPixels && u <= c.width - kBorderPixels &&
        v <= c.height - kBorderPixels)) {
    return std::nullopt;
  }
  return TooN::makeVector(u, v);
}

// The nearest observer is the one whose camera centre has the smallest squared distance to the
// point. Because the comparison is strict, a tie keeps the earlier observation.
double MapPoint::uncertainty_radius() const {
  const KeyFrame* nearest = nullptr;
  int nearest_level = 0;
  double best = std::numeric_limits<double>::infinity();
  for (const Observation& o : observations) {
    const KeyFrame& k = map->observed_keyframe(o);
    const double d = TooN::norm_sq(k.camera_centre() - position);
    if (nearest == nullptr || d < best) {
      best = d;
      nearest = &k;
      nearest_level = map->observed_measurement(o).level();
    }
  }
  // With no observations, no key frame is found and the result is NaN.
  if (nearest == nullptr) return std::numeric_limits<double>::quiet_NaN();
  // One level-0 pixel spans depth / fx in world units, and ldexp doubles that once per pyramid
  // level. For example, depth 2, fx 500 and level 2 give 2 / 500 * 4 = 0.016.
  return std::ldexp(nearest->camera.inv_fx * depth_in(*nearest, position), nearest_level);
}

float MapPoint::view_score(int keyframe_index,
                           const std::vector<TooN::Vector<3, float>>& centres_world) const {
  const int n = static_cast<int>(observations.size());
  // With fewer than three observers, every view counts in full.
  if (n < 3) return 1;
  TooN::Vector<3, float> p;
  for (int i = 0; i < 3; ++i) p[i] = static_cast<float>(position[i]);
  // This is the unit direction from the scored key frame's centre to the point, in single
  // precision to match centres_world.
  const TooN::Vector<3, float> d = TooN::unit(p - centres_world[keyframe_index]);
  // Starting at 0 ignores any observer whose direction makes more than a right angle with d.
  float most_aligned = 0;
  for (const Observation& o : observations) {
    if (o.keyframe_index == keyframe_index) continue;
    const TooN::Vector<3, float> e = TooN::unit(p - centres_world[o.keyframe_index]);
    const float a = d * e;
    if (a > most_aligned) {
      // A view within 0.08 rad makes the point worthless to this key frame, so the loop ends at
      // once.
      if (a > kCosSameView) return 0;
      most_aligned = a;
    }
  }
  // The point's weight is split over n - 2 views, so four observers give a share of 0.5.
  const float share = 1.0f / static_cast<float>(n - 2);
  if (most_aligned < kCosDistinctView) return share;
  // The score ramps linearly from the full share at cos(0.35) down to 0 at cos(0.08). With three
  // observers and a second view 0.2 rad away, it is (cos 0.08 - cos 0.2) / (cos 0.08 - cos 0.35).
  return share * (kCosSameView - most_aligned) / (kCosSameView - kCosDistinctView);
}

// Each measurement's warp is recomputed from its key frame's pose, that pose's inverse, this point
// and the camera, so it reflects the point's current position.
void MapPoint::update_patch_warps() {
  for (const Observation& o : observations) {
    KeyFrame& k = map->observed_keyframe(o);
    k.measurements[o.measurement_index].update_patch_warp(k.pose.inverse(), k.pose, *this,
                                                          k.camera);
  }
}

}  // namespace slam
