// The mapper's bundle-adjustment entries with their bookkeeping, the windows they adjust, and
// the merging of near-duplicate points afterwards.
#include <algorithm>
#include <map>
#include <nanoflann.hpp>

#include "sdk/core/config_store.h"
#include "sdk/mapping/mapper_bundle_adjustment.h"
#include "sdk/mapping/mapper_impl.h"

namespace slam {

namespace {

// nanoflann's view of the map's point positions.
struct PointCloud {
  // Tree indices are positions in map.points, not point ids.
  const std::vector<MapPoint>& points;
  std::size_t kdtree_get_point_count() const { return points.size(); }
  double kdtree_get_pt(std::size_t i, std::size_t dim) const { return points[i].position[dim]; }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    // Returning false makes nanoflann compute the bounding box from the points itself.
    return false;
  }
};

using NearestTree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, PointCloud>,
                                        PointCloud, 3, std::size_t>;

}  // namespace

int Mapper::Impl::local_bundle_adjust() {
  const int r = hooks.bundle_adjust(*this, parameters.num_keyframes_local_bundleadjust,
                                    parameters.num_fix_keyframes_local_bundleadjust,
                                    !parameters.force_local_ba_after_new_keyframe, false);
  // local_ba_pending is cleared whatever the result, while the big and global runs clear it only
  // on results 0 and 2.
  local_ba_pending = false;
  if (vision::global_config.get_bool("slam.merge_points_on_local", false)) merge_points();
  return r;
}

int Mapper::Impl::big_local_bundle_adjust() {
  const std::size_t n = working_map->keyframes.size();
  // Abortable only while the map has fewer key frames than the forcing threshold: with a threshold
  // of 30, 29 key frames give true and 30 give false; a negative threshold casts to a huge
  // unsigned value, so the run stays abortable.
  const bool abortable =
      n < static_cast<unsigned>(parameters.force_big_local_bundleadjust_threshold);
  const int r =
      hooks.bundle_adjust(*this, parameters.num_keyframes_big_local_bundleadjust,
                          parameters.num_fix_keyframes_big_local_bundleadjust, abortable, true);
  if (r == 0 || r == 2) local_ba_pending = false;
  // Cleared even after a run that failed or was aborted.
  big_local_ba_pending = false;
  if (vision::global_config.get_bool("slam.merge_points_on_big_local", false)) merge_points();
  return r;
}

int Mapper::Impl::global_bundle_adjust() {
  const std::size_t n = working_map->keyframes.size();
  // Not abortable when local adjustment is forced after new key frames and the key frame count
  // lies above the global threshold and at most the local one: with 5 and 50, a map of 10 key
  // frames is forced, one of 60 is not.
  const bool forced = parameters.force_local_ba_after_new_keyframe &&
                      static_cast<unsigned>(parameters.force_global_bundleadjust_threshold) < n &&
                      n <= static_cast<unsigned>(parameters.local_bundleadjustment_threshold);
  const int r = hooks.bundle_adjust(*this, -1, 0, !forced, false);
  if (r == 0 || r == 2) {
    local_ba_pending = false;
    big_local_ba_pending = false;
  }
  global_ba_pending = false;
  // Global runs merge by default; local and big local runs merge only when their key is set.
  if (vision::global_config.get_bool("slam.merge_points_on_global", true)) merge_points();
  return r;
}

void Mapper::Impl::select_ba_window(KeyFrame& centre, unsigned count, std::set<int>& window) {
  // The mapper's own generator and stopped flag are passed, so a stop cuts the window search
  // short.
  slam::select_ba_window(centre, count, window, random, &stopped);
}

std::set<int> Mapper::Impl::window_point_ids(const std::set<int>& keyframes) const {
  return slam::window_point_ids(*working_map, keyframes);
}

std::set<int> Mapper::Impl::select_fixed_keyframes(const std::set<int>& points,
                                                   const std::set<int>& excluded,
                                                   unsigned count) const {
  return slam::select_fixed_keyframes(*working_map, points, excluded, count);
}

int Mapper::Impl::merge_points() {
  Map& map = *working_map;
  // Both the master key and the caller's key must be on; fewer than two points leave nothing to
  // pair.
  if (!vision::global_config.get_bool("slam.merge_points", false) || map.points.size() < 2) {
    return 0;
  }
  const float eps = vision::global_config.get_float("slam.knn_eps", 0.0f);
  PointCloud cloud{map.points};
  // Leaf size is at least 1, whatever the configuration holds.
  NearestTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(std::max(1, knn_max_leaf)));
  // The tree is built once from the positions before any merge; each result index is checked
  // against the vector's size before use.
  tree.buildIndex();
  int merged = 0;
  for (std::size_t i = 0; i < map.points.size(); ++i) {
    // On stop the pass ends early, but bad points are still removed below.
    if (stopped.load(std::memory_order_relaxed)) break;
    MapPoint& s = map.points[i];
    if (s.deleted || s.is_protected || s.observations.empty()) continue;
    // Three neighbours: with another point at the same position, s need not come first, and
    // s must never be merged into itself.
    std::size_t index[3];
    double d2[3];
    nanoflann::KNNResultSet<double, std::size_t> result(3);
    result.init(index, d2);
    // With slam.knn_eps left at 0 the search is exact; a larger value accepts approximate
    // neighbours.
    tree.findNeighbors(result, &s.position[0], nanoflann::SearchParams(32, eps));
    const std::size_t found = result.size();
    std::size_t other = found;
    // Results come nearest first, so this picks the closest point other than s.
    for (std::size_t r = 0; r < found; ++r) {
      if (index[r] != i && index[r] < map.points.size()) {
        other = r;
        break;
      }
    }
    if (other == found) continue;
    MapPoint& q = map.points[index[other]];
    if (q.deleted || q.is_protected || q.observations.empty()) continue;
    const double rs = s.uncertainty_radius();
    const double rq = q.uncertainty_radius();
    // d2 is a squared distance, so both radii are squared: the pair merges only when closer than
    // the smaller radius, e.g. radii 0.02 and 0.05 at distance 0.03 do not merge.
    if (d2[other] < rs * rs && d2[other] < rq * rq) {
      map.merge_points(s, q);
      ++merged;
    }
  }
  // Runs even when no pair merged.
  map.remove_bad_points();
  return merged;
}

}  // namespace slam
