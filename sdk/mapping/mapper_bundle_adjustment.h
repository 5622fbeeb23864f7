// One bundle-adjustment run of the mapper on its working map: choose the key frames to adjust
// (a window around a centre key frame, or all), the points they measure and the key frames to
// hold fixed, solve, and write points, poses, outlier marks and drops back. Runs on the thread
// that owns the working map; the only cross-thread input is the pending-key-frame flag, which
// stops an abortable solve. The mapper's state comes in as a BundleAdjustmentContext.
#pragma once

#include <atomic>
#include <boost/random/mersenne_twister.hpp>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "sdk/mapping/map.h"
#include "sdk/vision/bundleadjuster/bundle_adjuster.h"

namespace slam {

// The mapper state a run reads and writes (all references are the mapper's own).
struct BundleAdjustmentContext {
  Map& map;  // the working map
  // Set by every queued key frame; a run clears it when it starts, an abortable solve stops
  // when it is set again.
  std::atomic<bool>& keyframe_pending;
  // Ids of key frames added since they were last adjusted; a run erases the ones it adjusts.
  std::set<int>& unadjusted_keyframes;
  // Window picks and the random centre; the mapper seeds it with 5489.
  boost::random::mt11213b& random;
  int mode = 0;  // 0 normal, 1 tracker mode, 2 continuous planar, 3 one-key-frame planar
  int last_tracker_frame = 0;
  int tracker_mode_first_point_id = 0;     // points below it stay fixed in tracker mode
  int measurement_culling_threshold = -1;  // "slam.mapper.measurement_culling_threshold"
  bool only_ba_points_if_more_observations = true;
  bool bundleadjust_focus = false;  // "slam.bundleadjust_focus": write camera models back
  // Set when the mapper stops: the window search ends early (null: never).
  const std::atomic<bool>* stop = nullptr;
  // The adjuster's settings; empty reads the "bundleadjuster." keys.
  std::optional<bundleadjuster::SolverSettings> solver_settings;

  BundleAdjustmentContext(Map& map, std::atomic<bool>& keyframe_pending,
                          std::set<int>& unadjusted_keyframes, boost::random::mt11213b& random);
  // Reads the four "slam." settings above from the store, writing defaults back when missing.
  void read_settings(vision::ConfigStore& config);
};

// Adjusts window_size key frames around a centre (all when window_size < 1 or not below the
// number of key frames) with up to fixed_count more held fixed. Returns the adjuster's result
// (0 converged, 2 stopped after an accepted step, 1 otherwise) or 1 when there was nothing to
// adjust or the adjuster failed; the map changes only for 0 and 2 (stamps aside).
template <int N>
int run_bundle_adjustment(BundleAdjustmentContext& context, int window_size, int fixed_count,
                          bool abortable, bool random_centre);

// Adds each key frame of ids (ascending) as a camera, fixed when asked or when the key frame
// is, and all its measurements whose point is in the adjuster, outliers included.
template <int N>
void add_keyframes_to_bundle_adjuster(Map& map, bundleadjuster::BundleAdjuster<N>& adjuster,
                                      const std::set<int>& ids, bool fixed);

// Writes the adjusted state back; window_counts (per point index, or null) raise the points'
// max_window_observations.
template <int N>
void apply_bundle_adjustment(BundleAdjustmentContext& context,
                             bundleadjuster::BundleAdjuster<N>& adjuster,
                             const std::vector<std::uint8_t>* window_counts);

// Up to count key-frame ids around centre among its covisibility neighbours (reached in an
// even or odd number of steps), never fixed ones: the centre and count - 1 others drawn at
// random, or all of them when fewer. Leaves window unchanged when the centre has none.
// A set stop flag ends the search for more neighbours.
void select_ba_window(KeyFrame& centre, unsigned count, std::set<int>& window,
                      boost::random::mt11213b& random, const std::atomic<bool>* stop = nullptr);
// Ids of all points the key frames measure, outlier measurements included.
std::set<int> window_point_ids(const Map& map, const std::set<int>& keyframes);
// Up to count key frames outside excluded that observe the most of the points.
std::set<int> select_fixed_keyframes(const Map& map, const std::set<int>& points,
                                     const std::set<int>& excluded, unsigned count);

}  // namespace slam
