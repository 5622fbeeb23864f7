/*
 * Keeps the map's points and key frames in vectors reached through id tables (point_index,
 * keyframe_index) that turn stable ids into current positions. Removal moves the last element into
 * the gap and rewrites its table entry, so positions change while ids stay. Point ids come from
 * the end of the table, then from free_point_ids once the table is full; recycle_point_ids fills
 * that list after purging the relocaliser's and the planes' records. Copying repoints every
 * record's map pointer at the copy. Queries rank key frames by squared camera-centre distance, and
 * up_vector caches a gravity-derived direction per revision, which update_planes needs before it
 * runs the plane finder.
 */
#include "sdk/mapping/map.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>

#include "sdk/core/running_statistics.h"
#include "sdk/mapping/relocalizer.h"
#include "sdk/vision/two_view_geometry.h"

namespace slam {

namespace {

// fetch_add gives each default-constructed map its own id even when maps are built on several
// threads; copies keep the source's id instead.
std::atomic<int> next_map_id{0};

// Bytes counted per remembered key-frame pose in the memory estimate.
constexpr int kRemovedPoseBytes = 96;

// Squared, as callers only compare distances and need no square root.
double squared_distance(const TooN::Vector<3>& a, const TooN::Vector<3>& b) {
  return TooN::norm_sq(a - b);
}

// With x_c = R x_w + t, the centre is the world point where x_c is zero, -R^T t. Example: R
// identity and t = (0, 0, -2) give a centre of (0, 0, 2).
TooN::Vector<3> camera_centre(const TooN::SE3<double>& pose) {
  return -(pose.get_rotation().inverse() * pose.get_translation());
}

// A NaN or infinity in any component fails, which is how an unknown up vector or a missing gravity
// reading shows.
bool is_finite(const TooN::Vector<3>& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

}  // namespace

// The plane finder is handed references to this map's own containers, so it always edits this
// object's planes, normals, points and key frames.
Map::Map()
    : id(next_map_id.fetch_add(1)),
      point_id_epoch(std::make_shared<const int>(0)),
      relocalizer(std::make_shared<Relocalizer>()),
      plane_finder(planes, point_normals, points, keyframes, point_index),
      up_vector_(TooN::Zeros) {}

// plane_finder is bound to this copy's members rather than copied, and operator= never assigns it,
// so it keeps working on this object's vectors.
Map::Map(const Map& other)
    : id(other.id),
      plane_finder(planes, point_normals, points, keyframes, point_index),
      up_vector_(TooN::Zeros) {
  *this = other;
}

Map& Map::operator=(const Map& other) {
  if (this == &other) return *this;
  // Forces the next up_vector call to recompute from the copied key frames; matching revisions
  // alone could leave a stale cached vector in place.
  up_vector_revision_ = -1;
  id = other.id;
  revision = other.revision;
  has_unadjusted_keyframes = other.has_unadjusted_keyframes;
  points = other.points;
  // Copied points still name the source map until this loop repoints them.
  for (MapPoint& p : points) p.map = this;
  keyframes = other.keyframes;
  for (KeyFrame& k : keyframes) k.map = this;
  plane_revision = other.plane_revision;
  planes = other.planes;
  point_normals = other.point_normals;
  point_index = other.point_index;
  keyframe_index = other.keyframe_index;
  removed_keyframe_poses = other.removed_keyframe_poses;
  free_point_ids = other.free_point_ids;
  // Shared pointers: the copy and the source hold the same epoch and the same relocaliser.
  point_id_epoch = other.point_id_epoch;
  relocalizer = other.relocalizer;
  saved_main_plane_pose = other.saved_main_plane_pose;
  tracker_uses_up_vector = other.tracker_uses_up_vector;
  relocalizer_uses_up_vector = other.relocalizer_uses_up_vector;
  return *this;
}

Map::~Map() = default;

// Negative ids, ids past the table and ids whose entry is -1 give null instead of indexing out of
// range.
MapPoint* Map::point_by_id(int point_id) {
  if (point_id < 0 || point_id >= static_cast<int>(point_index.size())) return nullptr;
  const int i = point_index[point_id];
  return i < 0 ? nullptr : &points[i];
}

const MapPoint* Map::point_by_id(int point_id) const {
  // Reuses the non-const lookup, which changes nothing.
  return const_cast<Map*>(this)->point_by_id(point_id);
}

int Map::add_keyframe(const KeyFrame& keyframe) {
  // The cap is the key-frame-position sentinel of Measurement, so every stored position stays
  // below it.
  if (keyframes.size() >= static_cast<std::size_t>(kMaxKeyframes)) {
    throw std::length_error("Map: no room for another key frame");
  }
  // The table grows first: should the copy fail to allocate, the map only skips an id.
  keyframe_index.push_back(-1);
  keyframes.push_back(keyframe);
  KeyFrame& added = keyframes.back();
  added.map = this;
  added.set_index(static_cast<int>(keyframes.size()) - 1, false);
  // The id is the key frame's slot in keyframe_index, which only grows, so ids are never reused
  // although positions are. Example: after ids 0, 1 and 2, removing id 1 leaves two key frames,
  // and the next one added gets id 3 at position 2.
  added.id = static_cast<int>(keyframe_index.size()) - 1;
  keyframe_index.back() = added.index;
  return added.id;
}

// Example: with the table at 65,536 entries and free_point_ids holding [12, 7], a call with -1
// takes 7 from the back. Before the table is full, -1 always takes a fresh id even if free ids
// exist.
int Map::add_point(const MapPoint& point, int point_id) {
  if (point_id < -1) throw std::invalid_argument("Map: point id below -1");
  // Full means every id 0..65535 has a table entry, so no fresh id is left.
  const bool table_full = static_cast<int>(point_index.size()) > kMaxPointId;
  const bool reusing = point_id == -1 && table_full && !free_point_ids.empty();
  if (point_id == -1) {
    point_id = reusing ? free_point_ids.back() : static_cast<int>(point_index.size());
  }
  // Reached with -1 only when the table is full and no free id is left, giving 65,536.
  if (point_id > kMaxPointId) throw std::length_error("Map: point ids exhausted");
  if (point_id < static_cast<int>(point_index.size()) && point_index[point_id] != -1) {
    throw std::invalid_argument("Map: point id in use");
  }
  // The table grows first: should the copy fail to allocate, the map only skips ids.
  if (point_id >= static_cast<int>(point_index.size())) point_index.resize(point_id + 1, -1);
  points.push_back(point);
  MapPoint& added = points.back();
  added.map = this;
  point_index[point_id] = static_cast<int>(points.size()) - 1;
  added.id = point_id;
  if (reusing) {
    // The id just taken was the back of the list.
    free_point_ids.pop_back();
  } else if (!free_point_ids.empty()) {
    // A caller's own id may be one the free list holds: it must not be given out twice.
    const auto it = std::find(free_point_ids.begin(), free_point_ids.end(), point_id);
    if (it != free_point_ids.end()) free_point_ids.erase(it);
  }
  return point_id;
}

// Mirrors add_point: the next fresh id is at most 65,535 while the table has at most that many
// entries, or else a free id must be waiting.
bool Map::can_add_point() const {
  return static_cast<int>(point_index.size()) <= kMaxPointId || !free_point_ids.empty();
}

void Map::recycle_point_ids(const std::vector<int>& ids) {
  // Marks ids already free and ids already taken from the input, so duplicates are freed once.
  // Free ids always fall inside the table, as the table never shrinks.
  std::vector<char> unusable(point_index.size(), 0);
  for (int id : free_point_ids) unusable[id] = 1;
  std::vector<int> freed;
  for (int id : ids) {
    // Ids outside the table and ids of live points are ignored.
    if (id < 0 || id >= static_cast<int>(point_index.size()) || point_index[id] != -1) continue;
    if (unusable[id]) continue;
    unusable[id] = 1;
    freed.push_back(id);
  }
  if (freed.empty()) return;
  // A search must never match an old point's descriptor to the new point under its id.
  if (relocalizer) relocalizer->forget_points(freed);
  // A bitmap by id, so each plane's list is filtered in one pass without a search per entry.
  std::vector<char> gone(point_index.size(), 0);
  for (int id : freed) gone[id] = 1;
  for (MapPlane& plane : planes) {
    std::vector<int>& assigned = plane.assigned_points;
    assigned.erase(std::remove_if(assigned.begin(), assigned.end(),
                                  [&gone](int id) {
                                    // Plane lists may hold ids outside the table; those are kept.
                                    return id >= 0 && id < static_cast<int>(gone.size()) &&
                                           gone[id] != 0;
                                  }),
                   assigned.end());
  }
  // The old point's plane assignment is cleared so it does not carry over to the next point given
  // this id; ids past the end of the assignment table are left alone.
  std::vector<int>& assignment = plane_finder.plane_assignment;
  for (int id : freed) {
    if (id < static_cast<int>(assignment.size())) assignment[id] = 0;
  }
  // Lowest ids at the back, given out first.
  free_point_ids.insert(free_point_ids.end(), freed.begin(), freed.end());
  // Descending order keeps the lowest id at the back. Example: [3] plus freed [9, 1] becomes [9,
  // 3, 1], and add_point gives out 1 next.
  std::sort(free_point_ids.begin(), free_point_ids.end(), std::greater<int>());
}

void Map::remove_keyframe(KeyFrame& keyframe) {
  const int i = keyframe.index;
  // Measurements go while the key frame still sits at its own position, before another key frame
  // is moved into that slot.
  keyframe.clear_measurements();
  // The pose history is bounded: the oldest pose is dropped to make room.
  if (removed_keyframe_poses.size() >= kMaxRemovedPoses) removed_keyframe_poses.pop_front();
  removed_keyframe_poses.push_back(keyframe.pose);
  keyframe_index[keyframe.id] = -1;
  const int last = static_cast<int>(keyframes.size()) - 1;
  // The last key frame fills the gap; its id entry and its own index are rewritten, and the
  // reference passed in now names the moved key frame.
  if (i != last) {
    keyframes[i] = keyframes[last];
    KeyFrame& moved = keyframes[i];
    keyframe_index[moved.id] = i;
    moved.set_index(i, true);
  }
  keyframes.pop_back();
}

void Map::remove_deleted_points() {
  std::size_t i = 0;
  // i is not advanced after a removal, because the point moved into slot i has not been examined
  // yet.
  while (i < points.size()) {
    if (!points[i].deleted) {
      ++i;
      continue;
    }
    // A point erased while still measured would leave measurements naming a dead id and
    // covisibility counts that no point backs, so its measurements go first.
    for (std::size_t n = points[i].observations.size(); n > 0; --n) {
      // A copy, as removing the measurement changes the observation list it came from.
      const Observation o = points[i].observations.back();
      keyframes[o.keyframe_index].remove_measurement(o.measurement_index);
    }
    // The id entry is cleared before the move, so a point that is last needs no other update.
    point_index[points[i].id] = -1;
    if (i + 1 != points.size()) {
      points[i] = std::move(points.back());
      point_index[points[i].id] = static_cast<int>(i);
    }
    points.pop_back();
  }
}

void Map::remove_bad_points() {
  // Dropping outliers first makes the observation counts below count inliers only.
  for (KeyFrame& k : keyframes) k.remove_outlier_measurements();
  for (MapPoint& p : points) {
    // Protected points are kept; any other point with fewer than two observations, or already
    // deleted, is marked.
    if (p.is_protected || !(p.observations.size() < 2 || p.deleted)) continue;
    p.mark_deleted();
    // The single remaining measurement is made an outlier so that the second pass removes it.
    if (p.observations.size() == 1) observed_measurement(p.observations[0]).set_outlier();
  }
  for (KeyFrame& k : keyframes) k.remove_outlier_measurements();
  remove_deleted_points();
}

void Map::merge_points(MapPoint& keep, MapPoint& drop) {
  if (&keep == &drop) return;
  // An unweighted mean: keep at (0, 0, 0) and drop at (2, 0, 0) give (1, 0, 0).
  keep.position = (keep.position + drop.position) / 2;
  // keep's own normal takes precedence; drop's fills it only when keep has none.
  if (!keep.normal && drop.normal) keep.normal = drop.normal;

  // Both points list their observations by key-frame position from here on, so the moved
  // ones reach keep in a fixed order whatever order they were made in.
  const auto by_keyframe = [](const Observation& a, const Observation& b) {
    return a.keyframe_index < b.keyframe_index;
  };
  std::sort(keep.observations.begin(), keep.observations.end(), by_keyframe);
  std::sort(drop.observations.begin(), drop.observations.end(), by_keyframe);
  // Drop's observations in key frames that do not already measure keep move over; from the
  // last to the first, as removing one moves drop's last observation into its place.
  std::vector<int> moving;
  for (int i = 0; i < static_cast<int>(drop.observations.size()); ++i) {
    // Key frames that already measure keep are left with drop's measurement.
    if (!keep.observed_in(drop.observations[i].keyframe_index)) moving.push_back(i);
  }
  for (auto it = moving.rbegin(); it != moving.rend(); ++it) {
    const Observation o = drop.observations[*it];
    KeyFrame& k = observed_keyframe(o);
    // The measurement stops linking k with drop's other key frames and starts linking it
    // with keep's, so every count stays what the links say.
    drop.remove_observation(o.keyframe_index);
    k.count_shared_point(drop, -1);
    k.count_shared_point(keep, +1);
    // The cast cannot cut an id, as point ids never exceed 65,535.
    k.measurements[o.measurement_index].map_point_id = static_cast<std::uint16_t>(keep.id);
    keep.add_observation(o);
  }
  drop.mark_deleted();
}

int Map::nearest_keyframe(const TooN::SE3<double>& pose, double min_dot, double* distance_out,
                          bool include_virtual) const {
  const TooN::Vector<3> centre = camera_centre(pose);
  // Rows of a world-to-camera rotation are the camera axes in world coordinates, so row 2 is the
  // viewing axis.
  const TooN::Vector<3> axis = pose.get_rotation().get_matrix()[2];
  double best = std::numeric_limits<double>::max();
  int result = -1;
  for (std::size_t i = 0; i < keyframes.size(); ++i) {
    const KeyFrame& k = keyframes[i];
    if (k.is_virtual && !include_virtual) continue;
    const double d = squared_distance(k.camera_centre(), centre);
    // Both axes are unit vectors, so the dot product is the cosine of the angle between them; a
    // min_dot of -1 admits any orientation. Strict < keeps the earlier key frame on ties.
    if (d < best && axis * k.viewing_axis() >= min_dot) {
      best = d;
      result = static_cast<int>(i);
    }
  }
  // When nothing qualifies, the largest double is reported.
  if (distance_out != nullptr) *distance_out = best;
  return result;
}

int Map::nearest_removed_keyframe(const TooN::SE3<double>& pose, double* distance_out) const {
  const TooN::Vector<3> centre = camera_centre(pose);
  double best = std::numeric_limits<double>::max();
  int result = -1;
  for (std::size_t i = 0; i < removed_keyframe_poses.size(); ++i) {
    const double d = squared_distance(camera_centre(removed_keyframe_poses[i]), centre);
    // The first pose is taken whatever its distance; later ones only when strictly nearer.
    if (result == -1 || d < best) {
      best = d;
      result = static_cast<int>(i);
    }
  }
  if (distance_out != nullptr) *distance_out = best;
  return result;
}

Measurement* Map::nearest_measurement(int point_id, const TooN::SE3<double>& pose) {
  // point_id must name a live point: the table entry is used unchecked.
  MapPoint& point = points[point_index[point_id]];
  const TooN::Vector<3> centre = camera_centre(pose);
  double best = std::numeric_limits<double>::infinity();
  Measurement* result = nullptr;
  for (const Observation& o : point.observations) {
    const double d = squared_distance(observed_keyframe(o).camera_centre(), centre);
    if (result == nullptr || d < best) {
      best = d;
      result = &observed_measurement(o);
    }
  }
  return result;
}

std::set<int> Map::nearest_overlapping_keyframes(int keyframe_id, unsigned max_count,
                                                 const std::set<int>& exclude,
                                                 double min_overlap) const {
  // keyframe_id must be live; its table entry is used unchecked.
  const KeyFrame& reference = keyframe_by_id(keyframe_id);
  const TooN::Vector<3> centre = reference.camera_centre();
  // Pairs sort by distance, then by id, so equally near key frames go in id order.
  std::vector<std::pair<double, int>> found;  // (squared distance, id)
  found.reserve(keyframes.size());
  for (const KeyFrame& k : keyframes) {
    if (k.id == keyframe_id || exclude.count(k.id) != 0) continue;
    if (vision::view_overlap(k.pose, reference.pose, k.camera) >= min_overlap) {
      found.emplace_back(squared_distance(k.camera_centre(), centre), k.id);
    }
  }
  const std::size_t n = std::min<std::size_t>(max_count, found.size());
  // Only the n nearest are ordered. Example: 5 found and max_count 3 give the 3 nearest; max_count
  // 0 gives an empty set.
  std::partial_sort(found.begin(), found.begin() + n, found.end());
  std::set<int> ids;
  for (std::size_t i = 0; i < n; ++i) ids.insert(found[i].second);
  return ids;
}

std::pair<double, double> Map::point_statistics() const {
  TooN::Vector<3> centroid = TooN::Zeros;
  for (const MapPoint& p : points) centroid += p.position;
  // Guards the division for an empty map, where the centroid stays zero.
  if (!points.empty()) centroid /= static_cast<double>(points.size());
  vision::RunningStatistics statistics;
  for (const MapPoint& p : points) statistics.add(TooN::norm(p.position - centroid));
  return {statistics.mean, statistics.standard_deviation()};
}

int Map::memory_size() const {
  // Counts capacity, not size, since reserved space is held too.
  std::size_t bytes = points.capacity() * sizeof(MapPoint);
  for (const MapPoint& p : points) bytes += p.observations.capacity() * sizeof(Observation);
  bytes += keyframes.capacity() * sizeof(KeyFrame);
  for (const KeyFrame& k : keyframes) bytes += k.memory_size();
  bytes += (point_index.capacity() + keyframe_index.capacity() + free_point_ids.capacity()) *
           sizeof(int);
  // Poses are counted by number at a fixed estimate rather than by container capacity.
  bytes += removed_keyframe_poses.size() * kRemovedPoseBytes;
  // Clamped so a huge total cannot overflow the int result.
  return static_cast<int>(std::min<std::size_t>(bytes, std::numeric_limits<int>::max()));
}

const TooN::Vector<3>& Map::up_vector() {
  // The cache is keyed on revision only, so changes to key-frame poses or gravity must come with a
  // new revision to show here.
  if (up_vector_revision_ == revision) return up_vector_;
  up_vector_ = compute_up_vector();
  up_vector_revision_ = revision;
  return up_vector_;
}

TooN::Vector<3> Map::compute_up_vector() const {
  // Key frames without a gravity reading (image-target maps, for one) say nothing about up.
  TooN::Vector<3> sum = TooN::Zeros;
  for (const KeyFrame& k : keyframes) {
    if (!is_finite(k.gravity_acceleration)) continue;
    // Each reading is rotated from camera into world coordinates (the inverse of a world-to-camera
    // rotation). Example: world readings (0, -9.8, 0) and (0, -9.6, 0) sum to (0, -19.4, 0),
    // giving an up vector of (0, 1, 0).
    sum += k.pose.get_rotation().inverse() * k.gravity_acceleration;
  }
  const double length = TooN::norm(sum);
  // A zero sum (no readings, or readings that cancel) or an overflowing one gives no direction.
  if (length > 0 && std::isfinite(length)) return -sum / length;
  return TooN::makeVector(1.0, 1.0, 1.0) * std::numeric_limits<double>::quiet_NaN();
}

bool Map::has_up_vector() {
  return is_finite(up_vector());
}

std::optional<Plane> Map::main_plane() const {
  if (planes.empty()) return std::nullopt;
  return Plane(planes.front().point, planes.front().normal);
}

std::optional<TooN::SE3<double>> Map::main_plane_pose() const {
  if (planes.empty()) return std::nullopt;
  return planes.front().pose;
}

void Map::update_planes(int frame) {
  if (plane_revision >= revision) return;
  // Recorded before the early returns, so a map without gravity is not retried until its revision
  // changes.
  plane_revision = revision;
  if (keyframes.empty() || points.empty()) {
    std::printf("Map::update_planes: map has no cameras/points!\n");
    plane_finder.clear();
    return;
  }
  // Without a known up direction the finder could not tell floors from walls; the planes
  // stay as they are until a key frame brings gravity.
  if (!has_up_vector()) return;
  // The finder is given the downward direction.
  plane_finder.detect(-up_vector(), frame);
  if (!planes.empty()) saved_main_plane_pose = planes.front().pose;
}

void Map::reset_planes() {
  plane_finder.clear();
  // Zero lies below any revision, which starts at 1, so the next update_planes detects again.
  plane_revision = 0;
}

void Map::restore_main_plane() {
  plane_finder.set_single_plane(saved_main_plane_pose);
}

void Map::add_plane(const Plane& plane, const TooN::Vector<3>& x_axis, double distance,
                    bool locked) {
  plane_finder.add_plane(plane, x_axis, distance, locked);
  // The first plane added becomes the main plane, so its pose is saved as the one
  // restore_main_plane returns to.
  if (planes.size() == 1) saved_main_plane_pose = planes.front().pose;
}

void Map::rescale(double factor) {
  for (MapPoint& p : points) p.position *= factor;
  for (KeyFrame& k : keyframes) {
    // t' = -R (s c) with c = -R^T t is s t: the rotation stays, the centre scales.
    k.pose.get_translation() *= factor;
    for (Measurement& m : k.measurements) {
      // Stored as floats, so the factor is narrowed to match.
      m.warp_right *= static_cast<float>(factor);
      m.warp_down *= static_cast<float>(factor);
    }
  }
}

}  // namespace slam
