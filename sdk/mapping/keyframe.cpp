/*
 * Keeps three records in step as measurements come and go: the measurement list here, each
 * measured point's observation list, and the covisibility counts between key frames, which
 * count_shared_point changes on both sides at once. The measurement and covisibility operations
 * reach points and other key frames through the map pointer, so it must be set before they run.
 * Neighbour lists and mean depth are caches: any count change clears the neighbour flag, and the
 * depth is recomputed only when the map's revision differs from the stored one.
 */
#include "sdk/mapping/keyframe.h"

#include <algorithm>
#include <limits>

#include "sdk/mapping/map.h"
#include "sdk/mapping/map_point.h"
#include "sdk/vision/key_frame_template.h"
#include "sdk/vision/pyramid.h"

namespace slam {

namespace {

// Pyramid level the relocalisation template is built from; set_pyramid indexes it, so every
// non-null pyramid given must have more than four levels.
constexpr int kTemplateLevel = 4;
constexpr double kTemplateSigma = 2.8284;
// Bytes counted per covisibility entry in the memory estimate.
constexpr std::size_t kCovisibilityEntryBytes = 16;

}  // namespace

KeyFrame::KeyFrame(const TooN::SE3<double>& pose_world_to_camera, const vision::CameraModel& camera,
                   const std::shared_ptr<SIFT::Pyramid>& pyramid, bool fixed,
                   const TooN::Vector<3>& gravity_camera, double time_seconds)
    : pyramid(pyramid),
      pose(pose_world_to_camera),
      camera(camera),
      fixed(fixed),
      time(time_seconds),
      gravity_acceleration(gravity_camera) {
  set_pyramid(pyramid);
}

void KeyFrame::set_pyramid(const std::shared_ptr<SIFT::Pyramid>& new_pyramid) {
  pyramid = new_pyramid;
  // A null pyramid leaves the key frame without a template instead of indexing a missing level.
  relocalization_template = pyramid ? std::make_shared<KeyFrameTemplate>(
                                          pyramid->levels[kTemplateLevel].image, kTemplateSigma)
                                    : nullptr;
}

int KeyFrame::add_measurement(const Measurement& m) {
  MapPoint* point = map->point_by_id(m.map_point_id);
  if (point == nullptr) return -1;
  // A second measurement of one point here would give the point two observations that the
  // lookups by key-frame index cannot tell apart. One per point also keeps the count within
  // the 65,536 positions an observation can address, as a map issues no more point ids.
  if (point->observed_in(index)) return -1;
  // j is the position the measurement is about to take; the same value goes into the point's
  // observation, so each side can find the other.
  const int j = static_cast<int>(measurements.size());
  measurements.push_back(m);
  measurements.back().set_keyframe_index(index);
  // Counting runs before the observation is added, so the point's list holds only the other
  // observers, and each gets its count with this key frame raised by one.
  count_shared_point(*point, +1);
  point->add_observation(
      Observation{static_cast<std::uint16_t>(index), static_cast<std::uint16_t>(j)});
  return j;
}

// For a point seen by b and c, a call from a with +1 makes a[b], b[a], a[c] and c[a] each one
// larger; both sides change together, so the counts stay symmetric.
void KeyFrame::count_shared_point(const MapPoint& point, int delta) {
  for (const Observation& o : point.observations) {
    if (o.keyframe_index == index) continue;
    KeyFrame& other = map->observed_keyframe(o);
    other.neighbours_valid_ = false;
    neighbours_valid_ = false;
    const int mine = (covisibility[other.id] += delta);
    const int theirs = (other.covisibility[id] += delta);
    if (mine == 0) covisibility.erase(other.id);
    if (theirs == 0) other.covisibility.erase(id);
  }
}

void KeyFrame::remove_outlier_measurements() {
  std::size_t j = 0;
  while (j < measurements.size()) {
    if (measurements[j].is_outlier()) {
      remove_measurement(static_cast<int>(j));  // the last one moves here: look again
    } else {
      ++j;
    }
  }
}

void KeyFrame::remove_measurement(int j) {
  MapPoint* point = map->point_by_id(measurements[j].map_point_id);
  if (point != nullptr && point->observed_in(index)) {
    point->remove_observation(index);
    count_shared_point(*point, -1);
  }
  const int last = static_cast<int>(measurements.size()) - 1;
  // Swap-removal keeps positions dense: the last measurement fills hole j, and its point's
  // observation is given the new position. With 5 measurements, removing 1 moves the one at 4 to
  // 1.
  if (j != last) {
    measurements[j] = measurements[last];
    MapPoint* moved = map->point_by_id(measurements[j].map_point_id);
    if (moved != nullptr) moved->set_measurement_index(index, j);
  }
  measurements.pop_back();
}

void KeyFrame::clear_measurements() {
  // Unlike remove_measurement, the other key frames' entries for this one are erased outright, not
  // counted down, since every shared point goes; only key frames that had an entry get their cache
  // cleared.
  for (const Measurement& m : measurements) {
    MapPoint* point = map->point_by_id(m.map_point_id);
    if (point == nullptr || !point->observed_in(index)) continue;
    point->remove_observation(index);
    for (const Observation& o : point->observations) {
      KeyFrame& other = map->observed_keyframe(o);
      if (other.covisibility.erase(id) > 0) other.neighbours_valid_ = false;
    }
  }
  measurements.clear();
  // With no measurements it shares no point, so the counts stay symmetric should the key
  // frame stay in the map.
  covisibility.clear();
  neighbours_valid_ = false;
}

// Without rewrite only the field changes, leaving measurements and points on the old index; a
// later call with rewrite treats the index then stored as the old one.
void KeyFrame::set_index(int new_index, bool rewrite) {
  const int old_index = index;
  index = new_index;
  if (!rewrite) return;
  for (Measurement& m : measurements) {
    m.set_keyframe_index(new_index);
    MapPoint* point = map->point_by_id(m.map_point_id);
    if (point != nullptr) point->replace_keyframe_index(old_index, new_index);
  }
}

bool KeyFrame::try_remove() {
  if (fixed) return false;
  // A covisible key frame with a single entry shares points only with this one, so removing this
  // would leave it unconnected.
  for (const auto& entry : covisibility) {
    if (map->keyframe_by_id(entry.first).covisibility.size() == 1) return false;
  }
  map->remove_keyframe(*this);
  return true;
}

void KeyFrame::update_neighbours() {
  // Pairs come out of the std::map in id order; std::sort is not stable, so the order among equal
  // counts is not fixed.
  neighbours_.assign(covisibility.begin(), covisibility.end());
  std::sort(neighbours_.begin(), neighbours_.end(),
            [](const std::pair<int, int>& a, const std::pair<int, int>& b) {
              return a.second > b.second;
            });
}

const std::vector<std::pair<int, int>>& KeyFrame::neighbours() {
  if (!neighbours_valid_) {
    update_neighbours();
    neighbours_valid_ = true;
  }
  return neighbours_;
}

void KeyFrame::update_score(const std::vector<TooN::Vector<3, float>>& centres_world) {
  float sum = 0;
  for (const Measurement& m : measurements) {
    if (m.is_outlier()) continue;
    const MapPoint* point = map->point_by_id(m.map_point_id);
    if (point == nullptr || point->deleted) continue;
    sum += point->view_score(index, centres_world);
  }
  score_ = sum;
}

double KeyFrame::mean_depth() {
  // Valid for one map revision only: moving a point without raising map->revision returns the old
  // value.
  if (mean_depth_revision_ == map->revision) return mean_depth_;
  // Depth is the camera-frame z: the rotation's third row dotted with the world position, plus the
  // z translation. A camera at (0,0,-3) looking at the origin puts (0,0,1) at depth 4.
  const TooN::Vector<3> axis = pose.get_rotation().get_matrix()[2];
  const double offset = pose.get_translation()[2];
  double sum = 0;
  int count = 0;
  for (const Measurement& m : measurements) {
    const MapPoint* point = map->point_by_id(m.map_point_id);
    if (point == nullptr) continue;
    sum += axis * point->position + offset;
    ++count;
  }
  // Nothing measured gives no depth; 0 keeps callers' depth intervals finite.
  mean_depth_ = count > 0 ? sum / count : 0.0;
  mean_depth_revision_ = map->revision;
  return mean_depth_;
}

void KeyFrame::point_ids(std::vector<int>& out) const {
  for (const Measurement& m : measurements) out.push_back(m.map_point_id);
}

void KeyFrame::update_patch_warps() {
  const TooN::SE3<double> camera_to_world = pose.inverse();
  for (Measurement& m : measurements) {
    const MapPoint* point = map->point_by_id(m.map_point_id);
    if (point != nullptr) m.update_patch_warp(camera_to_world, pose, *point, camera);
  }
}

std::size_t KeyFrame::memory_size() const {
  return measurements.capacity() * sizeof(Measurement) +
         neighbours_.capacity() * sizeof(std::pair<int, int>) +
         covisibility.size() * kCovisibilityEntryBytes;
}

TooN::Vector<3> KeyFrame::camera_centre() const {
  // With x_cam = R x_world + t, the point where x_cam is zero is -R^T t.
  return -(pose.get_rotation().inverse() * pose.get_translation());
}

TooN::Vector<3> KeyFrame::viewing_axis() const {
  return pose.get_rotation().get_matrix()[2];
}

}  // namespace slam
