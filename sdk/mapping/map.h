// The sparse world model: points, key frames with their measurements, planes, id tables and a
// revision counter. A map carries no lock: whoever holds it edits it on one thread. A copy is a
// complete snapshot whose records point back at the copy; only the relocaliser and the key
// frames' pyramids and templates are shared. Poses are world to camera; distances in map units.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "sdk/mapping/keyframe.h"
#include "sdk/mapping/map_point.h"
#include "sdk/mapping/measurement.h"
#include "sdk/mapping/observation.h"
#include "sdk/mapping/plane_finder.h"

namespace slam {

class Relocalizer;

class Map {
 public:
  // Measurements hold key-frame positions in 11 bits (2047 marks "in no key frame") and point
  // ids in 16 bits, so a map holds at most 2047 key frames and 65,536 points at once. Past the
  // 65,536th point, ids of erased points are given out again once the mapper has made sure
  // that nothing names their old points any more (recycle_point_ids).
  static constexpr int kMaxKeyframes = Measurement::kNoKeyframeIndex;
  static constexpr int kMaxPointId = 65535;
  static constexpr std::size_t kMaxRemovedPoses = 10;

  // A new id from the process-wide counter, revision 1, empty, a new relocaliser.
  Map();
  // Same id and revision as the source; the relocaliser is shared.
  Map(const Map& other);
  Map& operator=(const Map& other);
  ~Map();

  int id = 0;
  int revision = 1;
  bool has_unadjusted_keyframes = false;
  std::vector<MapPoint> points;     // a point's index is its position here
  std::vector<KeyFrame> keyframes;  // a key frame's index is its position here
  std::vector<MapPlane> planes;     // the main plane first
  std::vector<std::optional<TooN::Vector<3>>> point_normals;  // plane finder's, by point index
  std::vector<int> point_index;                               // point id -> index; -1 once removed
  std::vector<int> keyframe_index;                       // key-frame id -> index; -1 once removed
  std::deque<TooN::SE3<double>> removed_keyframe_poses;  // newest last, at most 10
  // Ids of erased points that add_point gives out again once the table is full, last first.
  std::vector<int> free_point_ids;
  // Shared by every copy of this map made since its mapper last began to gather freed ids:
  // while any copy holding it lives, ids freed before then may still name old points there.
  std::shared_ptr<const int> point_id_epoch;
  std::shared_ptr<Relocalizer> relocalizer;
  bool tracker_uses_up_vector = false;
  bool relocalizer_uses_up_vector = false;
  TooN::SE3<double> saved_main_plane_pose;  // main plane's pose as last refreshed, plane to world
  int plane_revision = 0;
  PlaneFinder plane_finder;

  // Lookups; ids and indices must be live.
  KeyFrame& keyframe_by_id(int id) { return keyframes[keyframe_index[id]]; }
  const KeyFrame& keyframe_by_id(int id) const { return keyframes[keyframe_index[id]]; }
  KeyFrame& observed_keyframe(const Observation& o) { return keyframes[o.keyframe_index]; }
  const KeyFrame& observed_keyframe(const Observation& o) const {
    return keyframes[o.keyframe_index];
  }
  Measurement& observed_measurement(const Observation& o) {
    return keyframes[o.keyframe_index].measurements[o.measurement_index];
  }
  const Measurement& observed_measurement(const Observation& o) const {
    return keyframes[o.keyframe_index].measurements[o.measurement_index];
  }
  // The live point with that id, or null.
  MapPoint* point_by_id(int id);
  const MapPoint* point_by_id(int id) const;

  // Adds a copy before its measurements; returns its id. Throws std::length_error when the
  // map holds 2047 key frames already.
  int add_keyframe(const KeyFrame& keyframe);
  // Adds a copy under the given id, or for -1 the next unused one (then a free one once the
  // table is full); returns the id. Throws std::invalid_argument for an id below -1 or one in
  // use, std::length_error past 65,535 with no free id left.
  int add_point(const MapPoint& point, int id = -1);
  // Whether add_point(point, -1) has an id to give.
  bool can_add_point() const;
  // Makes the ids of erased points free for add_point: the relocaliser's records of them and
  // the planes' lists drop them first. Only for ids that nothing outside this map names any
  // more (the mapper decides that); ids of live points and ids already free are skipped.
  void recycle_point_ids(const std::vector<int>& ids);
  // Removes a key frame of this map and remembers its pose; other key frames may move.
  void remove_keyframe(KeyFrame& keyframe);
  // Erases every deleted point, with any measurements it still has; other points may move.
  void remove_deleted_points();
  // Drops outlier measurements and deleted points and every unprotected point seen in fewer
  // than two key frames.
  void remove_bad_points();
  // Moves drop's measurements to keep where keep has none in that key frame and deletes
  // drop; the rest of drop's measurements become outliers. Covisibility stays exact.
  void merge_points(MapPoint& keep, MapPoint& drop);

  // Index of the key frame nearest to the pose (squared distance of camera centres, earlier
  // first on ties) among those whose viewing axis has a dot product of at least min_dot with
  // the pose's; -1 when none. distance_out gets the squared distance, or the largest double.
  int nearest_keyframe(const TooN::SE3<double>& pose, double min_dot, double* distance_out,
                       bool include_virtual) const;
  // Position in removed_keyframe_poses of the pose nearest to this one, -1 when none.
  int nearest_removed_keyframe(const TooN::SE3<double>& pose, double* distance_out) const;
  // The point's measurement in the observing key frame nearest to the pose; null when it
  // has no observations.
  Measurement* nearest_measurement(int point_id, const TooN::SE3<double>& pose);
  // Ids of up to max_count key frames nearest to the given one, other than it and the
  // excluded ones, whose view overlaps it by at least min_overlap.
  std::set<int> nearest_overlapping_keyframes(int keyframe_id, unsigned max_count,
                                              const std::set<int>& exclude,
                                              double min_overlap) const;
  // Mean and population standard deviation of the points' distances from their centroid.
  std::pair<double, double> point_statistics() const;
  // Estimated bytes held by the containers, by capacity.
  int memory_size() const;
  // Unit world up direction from the key frames that carry gravity, cached per revision;
  // every component NaN when it is unknown. Fills a cache: call it before the map is shared.
  const TooN::Vector<3>& up_vector();
  bool has_up_vector();
  // The same without the cache, for readers of a shared snapshot.
  TooN::Vector<3> compute_up_vector() const;

  bool has_planes() const { return !planes.empty(); }
  std::optional<Plane> main_plane() const;
  std::optional<TooN::SE3<double>> main_plane_pose() const;
  // Plane detection when the revision changed since the last one; frame is the tracker frame
  // the mapper last heard of.
  void update_planes(int frame);
  void reset_planes();
  void restore_main_plane();
  void add_plane(const Plane& plane, const TooN::Vector<3>& x_axis, double distance, bool locked);

  // Scales point positions and camera centres (and the patch warps with them) by factor.
  void rescale(double factor);

 private:
  TooN::Vector<3> up_vector_;
  int up_vector_revision_ = -1;
};

}  // namespace slam
