#include "sdk/engine/map_validation.h"

#include <cmath>

#include "sdk/mapping/map.h"

namespace slam {

namespace {

constexpr int kFirstPlaneCheckFrame = 6;
constexpr int kLastPlaneCheckFrame = 29;
constexpr int kPlaneDetectionFrame = 30;
constexpr double kMinViewElevation = 0.25;  // |cos| between plane normal and view direction
constexpr std::size_t kKeyframesWithoutPlane = 4;

bool every_keyframe_above_main_plane(const Map& map) {
  const std::optional<Plane> plane = map.main_plane();
  if (!plane) return false;
  for (const KeyFrame& keyframe : map.keyframes) {
    const TooN::Vector<3> towards = keyframe.camera_centre() - plane->point;
    const double length = std::sqrt(towards * towards);
    if (!(length > 0)) return false;
    if (!(std::fabs(plane->normal * towards) / length >= kMinViewElevation)) return false;
  }
  return true;
}

}  // namespace

NewMapVerdict judge_new_map(const Map& map, int frame_count, bool tracking_good, bool stable_map,
                            std::shared_ptr<Map>* with_planes) {
  if (frame_count >= kFirstPlaneCheckFrame && frame_count <= kLastPlaneCheckFrame) {
    if (!every_keyframe_above_main_plane(map) || !tracking_good) return NewMapVerdict::discard;
  }
  if (!stable_map && !tracking_good) return NewMapVerdict::discard;
  if (frame_count < kPlaneDetectionFrame) return NewMapVerdict::keep_checking;

  // A published snapshot may be read by other holders at any time, so plane detection runs
  // on a copy that replaces the tracker's map when it finds a plane.
  auto copy = std::make_shared<Map>(map);
  copy->reset_planes();
  copy->update_planes(frame_count);
  if (copy->has_planes()) {
    if (with_planes) *with_planes = copy;
    return NewMapVerdict::accept;
  }
  return map.keyframes.size() >= kKeyframesWithoutPlane ? NewMapVerdict::discard
                                                        : NewMapVerdict::keep_checking;
}

}  // namespace slam
