/*
 * Runs one bundle adjustment over the map and writes its result back. run_bundle_adjustment picks
 * a centre key frame (choose_centre), grows a window around it (select_ba_window), loads the
 * window's points, then the key frames outside the window that share most of those points as fixed
 * ones (select_fixed_keyframes), then the window's key frames with their measurements
 * (add_keyframes_to_bundle_adjuster), and solves. On results 0 and 2, apply_bundle_adjustment
 * writes back outliers, positions, poses and removals. Points go in before key frames because
 * measurements of points the adjuster lacks are skipped. BundleAdjustmentContext carries the map,
 * the pending-key-frame flag, the set of unadjusted key frames, the generator and the settings
 * read from the configuration.
 */
#include "sdk/mapping/mapper_bundle_adjustment.h"

#include <algorithm>
#include <boost/random/uniform_int_distribution.hpp>
#include <boost/random/uniform_real_distribution.hpp>
#include <cmath>
#include <map>
#include <memory>
#include <utility>

namespace slam {
namespace {

template <int N>
std::unique_ptr<bundleadjuster::BundleAdjuster<N>> make_adjuster(
    const BundleAdjustmentContext& context) {
  // Solver settings are optional; without them the adjuster is built from the culling threshold
  // alone.
  if (context.solver_settings) {
    return std::make_unique<bundleadjuster::BundleAdjuster<N>>(
        context.measurement_culling_threshold, *context.solver_settings);
  }
  return std::make_unique<bundleadjuster::BundleAdjuster<N>>(context.measurement_culling_threshold);
}

// Index in the key-frame vector of the centre: the last key frame, or with random_centre one
// drawn with weight 1 / (stamp + 10000) among the key frames that are not fixed, so that key
// frames adjusted long ago are favoured.
int choose_centre(const Map& map, bool random_centre, boost::random::mt11213b& random) {
  // Also the result when every key frame is fixed.
  int centre = static_cast<int>(map.keyframes.size()) - 1;
  if (!random_centre) return centre;
  boost::random::uniform_real_distribution<double> unit(0.0, 1.0);
  double sum = 0;
  for (std::size_t i = 0; i < map.keyframes.size(); ++i) {
    const KeyFrame& k = map.keyframes[i];
    if (k.fixed) continue;
    const double w = 1.0 / static_cast<double>(k.bundle_adjustment_stamp + 10000);
    sum += w;
    // Weighted reservoir pick: each unfixed key frame replaces the choice with chance w / sum, so
    // it ends chosen with chance proportional to w. Stamps 0 and 10000 give weights 1/10000 and
    // 1/20000: the first is taken surely, the second replaces it when the draw is at most 1/3, so
    // the first wins two times in three.
    if (unit(random) * sum <= w) centre = static_cast<int>(i);
  }
  return centre;
}

}  // namespace

BundleAdjustmentContext::BundleAdjustmentContext(Map& map, std::atomic<bool>& keyframe_pending,
                                                 std::set<int>& unadjusted_keyframes,
                                                 boost::random::mt11213b& random)
    : map(map),
      keyframe_pending(keyframe_pending),
      unadjusted_keyframes(unadjusted_keyframes),
      random(random) {}

void BundleAdjustmentContext::read_settings(vision::ConfigStore& config) {
  // -1 by default; every adjuster make_adjuster builds receives it.
  measurement_culling_threshold = config.get_int("slam.mapper.measurement_culling_threshold", -1);
  only_ba_points_if_more_observations =
      config.get_bool("slam.mapper.only_ba_points_if_more_observations", true);
  bundleadjust_focus = config.get_bool("slam.bundleadjust_focus", false);
}

void select_ba_window(KeyFrame& centre, unsigned count, std::set<int>& window,
                      boost::random::mt11213b& random, const std::atomic<bool>* stop) {
  // centre.map must be set.
  Map& map = *centre.map;
  std::set<int> reached;
  for (const auto& neighbour : centre.neighbours()) reached.insert(neighbour.first);
  // A centre with no neighbours leaves window as it was; run_bundle_adjustment passes it empty and
  // then returns 1.
  if (reached.empty()) return;
  // Replaced rather than extended: the set alternates between the key frames an odd and an
  // even number of steps away. Both sequences only grow, so they settle within twice the
  // number of key frames; when they settle at different sizes below count (a chain A - B - C
  // around A), the set would swing between them for ever: then the window takes both.
  std::set<int> previous;
  const std::size_t limit = 2 * map.keyframes.size() + 2;
  for (std::size_t step = 0; reached.size() < count && step < limit; ++step) {
    if (stop != nullptr && stop->load()) break;
    std::set<int> next;
    for (int id : reached) {
      for (const auto& neighbour : map.keyframe_by_id(id).neighbours()) {
        next.insert(neighbour.first);
      }
    }
    // A step that leaves the size unchanged ends the growth, as do a full window, a stop and the
    // step limit.
    if (next.size() == reached.size()) break;
    if (next == previous) {
      reached.insert(next.begin(), next.end());
      break;
    }
    previous.swap(reached);
    reached.swap(next);
  }
  // Fixed key frames never enter the window; the centre may be dropped here too.
  for (auto it = reached.begin(); it != reached.end();) {
    it = map.keyframe_by_id(*it).fixed ? reached.erase(it) : std::next(it);
  }
  // Fewer unfixed key frames than asked for: all of them form the window, with no random pick.
  if (reached.size() < count) {
    window = reached;
    return;
  }
  // Otherwise the centre plus count - 1 others drawn by a partial Fisher-Yates shuffle: for count
  // 4 and 10 candidates, three draws each swap a random later entry into place i. The centre goes
  // in even when it is fixed.
  window = {centre.id};
  reached.erase(centre.id);
  std::vector<int> listed(reached.begin(), reached.end());
  for (int i = 0; i + 1 < static_cast<int>(count) && i < static_cast<int>(listed.size()); ++i) {
    boost::random::uniform_int_distribution<int> pick(i, static_cast<int>(listed.size()) - 1);
    std::swap(listed[i], listed[pick(random)]);
    window.insert(listed[i]);
  }
}

std::set<int> window_point_ids(const Map& map, const std::set<int>& keyframes) {
  std::set<int> ids;
  for (int id : keyframes) {
    // Ids come from the measurements as stored, including ids whose points are gone; callers skip
    // those through point_by_id.
    for (const Measurement& m : map.keyframe_by_id(id).measurements) ids.insert(m.map_point_id);
  }
  return ids;
}

std::set<int> select_fixed_keyframes(const Map& map, const std::set<int>& points,
                                     const std::set<int>& excluded, unsigned count) {
  std::map<int, int> shared;  // key-frame id -> points observed
  for (int id : points) {
    const MapPoint* point = map.point_by_id(id);
    if (point == nullptr) continue;
    for (const Observation& o : point->observations) {
      const int keyframe_id = map.observed_keyframe(o).id;
      // Key frames in excluded, the window, are not counted.
      if (excluded.count(keyframe_id) == 0) ++shared[keyframe_id];
    }
  }
  std::vector<std::pair<int, int>> pairs(shared.begin(), shared.end());
  const std::size_t kept = std::min<std::size_t>(count, pairs.size());
  // Only the first kept entries are ordered, most shared points first; order among equal counts is
  // unspecified. E.g. counts {7: 40, 9: 12, 3: 40} with count 2 keep 7 and 3.
  std::partial_sort(pairs.begin(), pairs.begin() + kept, pairs.end(),
                    [](const std::pair<int, int>& a, const std::pair<int, int>& b) {
                      return a.second > b.second;
                    });
  std::set<int> result;
  for (std::size_t i = 0; i < kept; ++i) result.insert(pairs[i].first);
  return result;
}

template <int N>
void add_keyframes_to_bundle_adjuster(Map& map, bundleadjuster::BundleAdjuster<N>& adjuster,
                                      const std::set<int>& ids, bool fixed) {
  for (int id : ids) {
    const KeyFrame& k = map.keyframe_by_id(id);
    // A key frame fixed in the map stays fixed even when added as adjustable.
    adjuster.add_camera(k.pose, k.camera, id, fixed || k.fixed);
    for (const Measurement& m : k.measurements) {
      // Points outside the run (seen only by fixed key frames' other measurements) are left
      // out; asking first spares an exception per measurement.
      if (!adjuster.has_point(m.map_point_id)) continue;
      // Level coordinates become level-0 pixels: at level 2 the scale is 4 and the offset 1.5, so
      // x = 10 gives 41.5, and the last argument is 16.
      const double scale = std::ldexp(1.0, m.level());
      const double offset = (scale - 1) / 2;
      try {
        adjuster.add_measurement(id, m.map_point_id, m.x * scale + offset, m.y * scale + offset,
                                 scale * scale);
      } catch (const bundleadjuster::BundleAdjusterException&) {
        // A measurement the adjuster cannot take is left out; the others still count.
      }
    }
  }
}

template <int N>
void apply_bundle_adjustment(BundleAdjustmentContext& context,
                             bundleadjuster::BundleAdjuster<N>& adjuster,
                             const std::vector<std::uint8_t>* window_counts) {
  Map& map = context.map;
  std::set<int> dropped = adjuster.dropped_camera_ids();
  // Mode 3, the one-key-frame planar mode, never drops a key frame.
  if (context.mode == 3) dropped.clear();
  const std::vector<std::pair<int, int>> removed = adjuster.removed_measurements();
  const int keyframe_ids = static_cast<int>(map.keyframe_index.size());
  for (const auto& [keyframe_id, point_id] : removed) {
    // In mode 2 key frame 0 keeps its measurements and, below, its pose.
    if (context.mode == 2 && keyframe_id == 0) continue;
    // Removed key frames and ids outside the table are skipped.
    if (keyframe_id < 0 || keyframe_id >= keyframe_ids || map.keyframe_index[keyframe_id] < 0) {
      continue;
    }
    KeyFrame& k = map.keyframe_by_id(keyframe_id);
    const MapPoint* point = map.point_by_id(point_id);
    if (point == nullptr) continue;
    for (const Observation& o : point->observations) {
      if (o.keyframe_index != k.index) continue;
      // Only the measurement of this key frame that observes the point is marked; virtual key
      // frames are left alone.
      if (!k.is_virtual) k.measurements[o.measurement_index].set_outlier();
      break;
    }
  }
  for (MapPoint& point : map.points) {
    // Every point the adjuster holds, fixed ones included, takes its position from it.
    if (adjuster.has_point(point.id)) point.position = adjuster.point_position(point.id);
  }
  // Counts apply only when made for this same number of points; max_window_observations never
  // shrinks here.
  if (window_counts != nullptr && window_counts->size() == map.points.size()) {
    for (std::size_t i = 0; i < map.points.size(); ++i) {
      std::uint8_t& most = map.points[i].max_window_observations;
      most = std::max(most, (*window_counts)[i]);
    }
  }
  // Removing a key frame moves others within the vector, so the visit goes by id: every key
  // frame is seen exactly once whatever removal does to the order.
  std::vector<int> ids;
  ids.reserve(map.keyframes.size());
  for (const KeyFrame& k : map.keyframes) ids.push_back(k.id);
  for (int id : ids) {
    if (map.keyframe_index[id] < 0) continue;
    KeyFrame& k = map.keyframe_by_id(id);
    // Only key frames the adjuster holds, window and fixed ones, count as adjusted.
    if (!adjuster.has_camera(id)) continue;
    context.unadjusted_keyframes.erase(id);
    if (context.mode == 2 && id == 0) continue;
    if (dropped.count(id) != 0) {
      // A dropped camera is offered for removal and its pose is not written.
      k.try_remove();
      continue;
    }
    k.pose = adjuster.camera_pose(id);
    if (context.bundleadjust_focus) k.camera = adjuster.camera_model(id);
  }
  // Every key frame's warps are refreshed, not only the adjusted ones.
  for (KeyFrame& k : map.keyframes) k.update_patch_warps();
  map.has_unadjusted_keyframes = false;
  map.revision += 1;
}

template <int N>
int run_bundle_adjustment(BundleAdjustmentContext& context, int window_size, int fixed_count,
                          bool abortable, bool random_centre) {
  Map& map = context.map;
  // Cleared before solving: only a key frame added after this point aborts an abortable run.
  context.keyframe_pending.store(false);
  const auto adjuster = make_adjuster<N>(context);
  // Ids are reserved up to the table sizes, not the counts of live key frames and points.
  adjuster->reserve_ids(static_cast<int>(map.keyframe_index.size()),
                        static_cast<int>(map.point_index.size()));
  const int keyframe_count = static_cast<int>(map.keyframes.size());
  if (keyframe_count == 0) return 1;
  // A window below 1 or at least the key frame count means the whole map: window 10 with 8 key
  // frames adjusts all 8.
  const bool all = !(window_size >= 1 && window_size < keyframe_count);

  std::set<int> window;
  const int centre = all ? keyframe_count - 1 : choose_centre(map, random_centre, context.random);
  if (all) {
    for (const KeyFrame& k : map.keyframes) window.insert(k.id);
  } else {
    select_ba_window(map.keyframes[centre], static_cast<unsigned>(window_size), window,
                     context.random, context.stop);
  }
  if (window.empty()) return 1;
  // Stamps feed choose_centre's weights; they are set before solving, so a failed run also counts
  // as recent.
  if (random_centre || all) {
    for (int id : window)
      map.keyframe_by_id(id).bundle_adjustment_stamp = context.last_tracker_frame;
  }

  try {
    std::vector<std::uint8_t> counts;
    if (!all) {
      const std::set<int> points = window_point_ids(map, window);
      std::vector<char> in_window(map.keyframes.size(), 0);
      // Flags go by vector index, as Observation::keyframe_index does.
      for (int id : window) in_window[map.keyframe_index[id]] = 1;
      counts.assign(map.points.size(), 0);
      for (int id : points) {
        const MapPoint* point = map.point_by_id(id);
        if (point == nullptr) continue;
        int count = 0;
        for (const Observation& o : point->observations) count += in_window[o.keyframe_index];
        // Clamped to fit a byte: 300 window observations count as 255.
        const std::uint8_t window_count = static_cast<std::uint8_t>(std::min(count, 255));
        counts[map.point_index[id]] = window_count;
        // A point seen by fewer than two window key frames is held fixed; with the setting on, so
        // is one seen by fewer window key frames than its highest count so far: a point once seen
        // by 5 and now by 3 stays put.
        bool fixed = window_count < 2 || (context.only_ba_points_if_more_observations &&
                                          window_count < point->max_window_observations);
        // In tracker mode, points with ids below the mode's first id never move.
        if (context.mode == 1 && id < context.tracker_mode_first_point_id) fixed = true;
        adjuster->add_point(point->position, id, fixed);
      }
      std::set<int> fixed_keyframes = select_fixed_keyframes(
          map, points, window, static_cast<unsigned>(std::max(0, fixed_count)));
      // When no fixed key frame was chosen (none outside the window shares the points, or
      // fixed_count is 0 or less), the centre's first neighbour leaves the window and is held
      // fixed instead.
      if (fixed_keyframes.empty()) {
        const auto& neighbours = map.keyframes[centre].neighbours();
        if (!neighbours.empty()) {
          window.erase(neighbours.front().first);
          fixed_keyframes.insert(neighbours.front().first);
        }
      }
      // Fixed key frames go in first; a neighbour moved above goes in once, as fixed.
      add_keyframes_to_bundle_adjuster(map, *adjuster, fixed_keyframes, true);
    } else {
      for (const MapPoint& point : map.points) {
        // Whole-map runs hold points fixed only in tracker mode, by the same first-id rule.
        adjuster->add_point(point.position, point.id,
                            context.mode == 1 && point.id < context.tracker_mode_first_point_id);
      }
    }
    add_keyframes_to_bundle_adjuster(map, *adjuster, window, false);
    // A run that a new key frame may not end still ends when the mapper stops.
    const int result = abortable      ? adjuster->solve_abortable(context.keyframe_pending)
                       : context.stop ? adjuster->solve_abortable(*context.stop)
                                      : adjuster->solve();
    // Only results 0 and 2 are written back; otherwise the map keeps everything but the new
    // stamps.
    if (result == 0 || result == 2)
      apply_bundle_adjustment(context, *adjuster, all ? nullptr : &counts);
    return result;
  } catch (const bundleadjuster::BundleAdjusterException&) {
    // Any adjuster exception, during setup, solving or write-back, reports 1.
    return 1;
  }
}

// Explicit instantiations for N = 6 and 7, so other files link to these templates without their
// definitions.
#define SLAM_MAPPER_BUNDLE_ADJUSTMENT(N)                                                      \
  template int run_bundle_adjustment<N>(BundleAdjustmentContext&, int, int, bool, bool);      \
  template void add_keyframes_to_bundle_adjuster<N>(Map&, bundleadjuster::BundleAdjuster<N>&, \
                                                    const std::set<int>&, bool);              \
  template void apply_bundle_adjustment<N>(BundleAdjustmentContext&,                          \
                                           bundleadjuster::BundleAdjuster<N>&,                \
                                           const std::vector<std::uint8_t>*);

SLAM_MAPPER_BUNDLE_ADJUSTMENT(6)
SLAM_MAPPER_BUNDLE_ADJUSTMENT(7)

}  // namespace slam
