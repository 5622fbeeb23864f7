// The mapper's bundle-adjustment entries with their bookkeeping, the windows they adjust, and
// the merging of near-duplicate points afterwards.
#include <algorithm>
#include <boost/random/uniform_int_distribution.hpp>
#include <map>
#include <nanoflann.hpp>

#include "sdk/core/config_store.h"
#include "sdk/mapping/mapper_impl.h"

namespace slam {

namespace {

// nanoflann's view of the map's point positions.
struct PointCloud {
  const std::vector<MapPoint>& points;
  std::size_t kdtree_get_point_count() const { return points.size(); }
  double kdtree_get_pt(std::size_t i, std::size_t dim) const { return points[i].position[dim]; }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    return false;
  }
};

using NearestTree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, PointCloud>,
                                        PointCloud, 3, std::size_t>;

bool is_live_keyframe(const Map& map, int id) {
  return id >= 0 && id < static_cast<int>(map.keyframe_index.size()) && map.keyframe_index[id] >= 0;
}

}  // namespace

int Mapper::Impl::local_bundle_adjust() {
  const int r = hooks.bundle_adjust(*this, parameters.num_keyframes_local_bundleadjust,
                                    parameters.num_fix_keyframes_local_bundleadjust,
                                    !parameters.force_local_ba_after_new_keyframe, false);
  local_ba_pending = false;
  if (vision::global_config.get_bool("slam.merge_points_on_local", false)) merge_points();
  return r;
}

int Mapper::Impl::big_local_bundle_adjust() {
  const std::size_t n = working_map->keyframes.size();
  const bool abortable =
      n < static_cast<unsigned>(parameters.force_big_local_bundleadjust_threshold);
  const int r =
      hooks.bundle_adjust(*this, parameters.num_keyframes_big_local_bundleadjust,
                          parameters.num_fix_keyframes_big_local_bundleadjust, abortable, true);
  if (r == 0 || r == 2) local_ba_pending = false;
  big_local_ba_pending = false;
  if (vision::global_config.get_bool("slam.merge_points_on_big_local", false)) merge_points();
  return r;
}

int Mapper::Impl::global_bundle_adjust() {
  const std::size_t n = working_map->keyframes.size();
  const bool forced = parameters.force_local_ba_after_new_keyframe &&
                      static_cast<unsigned>(parameters.force_global_bundleadjust_threshold) < n &&
                      n <= static_cast<unsigned>(parameters.local_bundleadjustment_threshold);
  const int r = hooks.bundle_adjust(*this, -1, 0, !forced, false);
  if (r == 0 || r == 2) {
    local_ba_pending = false;
    big_local_ba_pending = false;
  }
  global_ba_pending = false;
  if (vision::global_config.get_bool("slam.merge_points_on_global", true)) merge_points();
  return r;
}

void Mapper::Impl::select_ba_window(KeyFrame& centre, unsigned count, std::set<int>& window) {
  const Map& map = *centre.map;
  std::set<int> s;
  for (const auto& n : centre.neighbours()) s.insert(n.first);
  if (s.empty()) return;

  // Each step replaces S by its neighbours, so S alternates between the key frames an odd and
  // an even number of steps away. Both sequences only grow, so they settle within twice the
  // number of key frames; when they settle at different sizes below count, S never reaches
  // count, and the window takes both.
  std::set<int> previous;
  const std::size_t limit = 2 * map.keyframes.size() + 2;
  for (std::size_t step = 0; s.size() < count && step < limit && !stopped.load(); ++step) {
    std::set<int> t;
    for (int id : s) {
      if (!is_live_keyframe(map, id)) continue;
      for (const auto& n : map.keyframes[map.keyframe_index[id]].covisibility) t.insert(n.first);
    }
    if (t.size() == s.size()) break;
    if (t == previous) {
      s.insert(t.begin(), t.end());
      break;
    }
    previous = std::move(s);
    s = std::move(t);
  }

  for (auto it = s.begin(); it != s.end();) {
    if (!is_live_keyframe(map, *it) || map.keyframes[map.keyframe_index[*it]].fixed) {
      it = s.erase(it);
    } else {
      ++it;
    }
  }
  if (s.size() >= count) {
    window = {centre.id};
    s.erase(centre.id);
    std::vector<int> listed(s.begin(), s.end());
    const int picks = std::min<int>(static_cast<int>(count) - 1, static_cast<int>(listed.size()));
    for (int i = 0; i < picks; ++i) {
      boost::random::uniform_int_distribution<int> draw(i, static_cast<int>(listed.size()) - 1);
      std::swap(listed[i], listed[draw(random)]);
    }
    for (int i = 0; i < picks; ++i) window.insert(listed[i]);
  } else {
    window = s;
  }
}

std::set<int> Mapper::Impl::window_point_ids(const std::set<int>& keyframes) const {
  const Map& map = *working_map;
  std::set<int> ids;
  for (int id : keyframes) {
    if (!is_live_keyframe(map, id)) continue;
    for (const Measurement& m : map.keyframe_by_id(id).measurements) ids.insert(m.map_point_id);
  }
  return ids;
}

std::set<int> Mapper::Impl::select_fixed_keyframes(const std::set<int>& points,
                                                   const std::set<int>& excluded,
                                                   unsigned count) const {
  const Map& map = *working_map;
  std::map<int, int> counts;  // key-frame id -> shared points, ascending id
  for (int point_id : points) {
    const MapPoint* p = map.point_by_id(point_id);
    if (p == nullptr) continue;
    for (const Observation& o : p->observations) {
      const int id = map.observed_keyframe(o).id;
      if (excluded.count(id) == 0) ++counts[id];
    }
  }
  std::vector<std::pair<int, int>> pairs(counts.begin(), counts.end());
  const std::size_t n = std::min<std::size_t>(count, pairs.size());
  if (pairs.size() > count) {
    std::partial_sort(pairs.begin(), pairs.begin() + n, pairs.end(),
                      [](const std::pair<int, int>& a, const std::pair<int, int>& b) {
                        return a.second > b.second;
                      });
  }
  std::set<int> result;
  for (std::size_t i = 0; i < n; ++i) result.insert(pairs[i].first);
  return result;
}

int Mapper::Impl::merge_points() {
  Map& map = *working_map;
  if (!vision::global_config.get_bool("slam.merge_points", false) || map.points.size() < 2) {
    return 0;
  }
  const float eps = vision::global_config.get_float("slam.knn_eps", 0.0f);
  PointCloud cloud{map.points};
  NearestTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(std::max(1, knn_max_leaf)));
  tree.buildIndex();
  int merged = 0;
  for (std::size_t i = 0; i < map.points.size(); ++i) {
    MapPoint& s = map.points[i];
    if (s.deleted || s.is_protected || s.observations.empty()) continue;
    // Three neighbours: with another point at the same position, s need not come first, and
    // s must never be merged into itself.
    std::size_t index[3];
    double d2[3];
    nanoflann::KNNResultSet<double, std::size_t> result(3);
    result.init(index, d2);
    tree.findNeighbors(result, &s.position[0], nanoflann::SearchParams(32, eps));
    const std::size_t found = result.size();
    std::size_t other = found;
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
    if (d2[other] < rs * rs && d2[other] < rq * rq) {
      map.merge_points(s, q);
      ++merged;
    }
  }
  map.remove_bad_points();
  return merged;
}

}  // namespace slam
