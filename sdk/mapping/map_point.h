// A 3-D point of a map with the observations that link it to its measurements in key frames.
// Points are built free-standing and added to a map as copies (Map::add_point); the member
// operations below need the point to be in a map and reach key frames through it.
#pragma once

#include <TooN/TooN.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "sdk/mapping/observation.h"

namespace slam {

class KeyFrame;
class Map;

class MapPoint {
 public:
  MapPoint() = default;  // at the origin, without a normal
  explicit MapPoint(const TooN::Vector<3>& position_world);
  MapPoint(const TooN::Vector<3>& position_world, const TooN::Vector<3>& normal_world);

  int id = -1;                             // id in its map; -1 until added
  Map* map = nullptr;                      // the map that holds the point (not owned)
  TooN::Vector<3> position = TooN::Zeros;  // world
  std::optional<TooN::Vector<3>> normal;   // unit surface normal in world coordinates
  // The tracker's last match of the point, written by the mapper from the tracker's reports.
  float last_x = -1, last_y = -1;  // pixels of last_level
  int last_level = 0;
  int last_frame = -1;
  // Most observations of the point that one bundle-adjustment window held so far.
  std::uint8_t max_window_observations = 0;
  std::vector<Observation> observations;  // one per measurement of the point
  bool deleted = false;                   // dead; erased by Map::remove_deleted_points
  bool is_protected = false;              // survives the ordinary deletion rules
  // Working fields of the tracker in its own snapshot of the map.
  int candidate_frame = -1;
  bool searched = false;
  bool texture_rejected = false;

  void add_observation(const Observation& observation);
  // Drops the observation in the key frame at keyframe_index, which must exist; a point left
  // without observations becomes deleted unless it is protected.
  void remove_observation(int keyframe_index);
  bool observed_in(int keyframe_index) const;
  // False for an id that is negative, past the map's id table or of a removed key frame.
  bool observed_in_keyframe_id(int keyframe_id) const;
  void replace_keyframe_index(int old_index, int new_index);
  void set_measurement_index(int keyframe_index, int measurement_index);
  KeyFrame& keyframe_of_observation(int i) const;

  // Marks the point deleted and its measurements outliers, unless it is protected or
  // deleted already.
  void mark_deleted();
  // The same, protected or not.
  void force_delete();

  // The level-0 pixel position of the point in the key frame; empty when the point is
  // deleted, faces away, lies behind the camera or within 4 pixels of the image border.
  std::optional<TooN::Vector<2>> project_into(const KeyFrame& keyframe) const;
  // World size of the point's pixel footprint in the observing key frame nearest to it. The
  // point must have an observation.
  double uncertainty_radius() const;
  // The point's share of the score of the key frame at keyframe_index: low when another key
  // frame sees it from nearly the same direction. centres_world holds every key frame's
  // camera centre at its index.
  float view_score(int keyframe_index,
                   const std::vector<TooN::Vector<3, float>>& centres_world) const;
  // Recomputes the patch warps of all the point's measurements (after the point moved).
  void update_patch_warps();

 private:
  void delete_and_flag_measurements();
};

}  // namespace slam
