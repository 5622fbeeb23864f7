// One 2-D measurement of a map point in a key frame: its position in pixels of its pyramid
// level, the patch warp (world points one level-0 pixel right of and below the point as seen
// from the key frame), the point's 16-bit id and a packed flag word. A plain value.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstdint>
#include <optional>

#include "sdk/core/camera_model.h"
#include "sdk/vision/detected_corner.h"

namespace slam {

class MapPoint;

struct Measurement {
  // The flag word: bit 15 outlier, bit 14 indexed by the relocaliser, bits 11-13 the pyramid
  // level, bits 0-10 the key frame's position in its map (all ones: in no key frame).
  static constexpr std::uint16_t kOutlierBit = 0x8000;
  static constexpr std::uint16_t kIndexedBit = 0x4000;
  static constexpr int kLevelShift = 11;
  static constexpr std::uint16_t kLevelMask = 0x3800;
  static constexpr std::uint16_t kKeyframeIndexMask = 0x07FF;
  static constexpr int kNoKeyframeIndex = 2047;

  float x = 0, y = 0;                               // pixels of the measurement's level
  TooN::Vector<3, float> warp_right = TooN::Zeros;  // world point one pixel right
  TooN::Vector<3, float> warp_down = TooN::Zeros;   // world point one pixel down
  std::uint16_t map_point_id = 0;
  std::uint16_t flags = kNoKeyframeIndex;

  Measurement() = default;
  // Position and level (low 3 bits) from the corner; in no key frame, no other bit set.
  Measurement(const SIFT::DetectedCorner& corner, std::uint16_t point_id);

  int level() const { return (flags & kLevelMask) >> kLevelShift; }
  int keyframe_index() const { return flags & kKeyframeIndexMask; }
  // Keeps every other bit; index must lie in 0..2047.
  void set_keyframe_index(int index) {
    flags =
        static_cast<std::uint16_t>((flags & ~kKeyframeIndexMask) | (index & kKeyframeIndexMask));
  }
  bool is_outlier() const { return (flags & kOutlierBit) != 0; }
  void set_outlier() { flags |= kOutlierBit; }
  bool is_indexed() const { return (flags & kIndexedBit) != 0; }
  void set_indexed() { flags |= kIndexedBit; }

  // Recomputes the patch warp for the point seen from a key frame (both of its transforms).
  void update_patch_warp(const TooN::SE3<double>& camera_to_world,
                         const TooN::SE3<double>& world_to_camera, const MapPoint& point,
                         const vision::CameraModel& camera);
};

// Writes out's warp vectors for a point at position_world (with its world normal when known)
// seen from a key frame. The point must lie in front of the camera, and the rays next to it
// must not run parallel to its plane.
void compute_patch_warp(Measurement& out, const TooN::SE3<double>& camera_to_world,
                        const TooN::SE3<double>& world_to_camera,
                        const TooN::Vector<3>& position_world,
                        const std::optional<TooN::Vector<3>>& normal_world,
                        const vision::CameraModel& camera);

}  // namespace slam
