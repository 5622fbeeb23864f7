// Growing the map: new points triangulated between two key frames by an epipolar patch search,
// and the search for an existing point in one more key frame around a predicted position.
// Both run on the thread that owns the working map and take no locks. Positions in pixels
// (level-0 unless named otherwise), world units for 3-D points.
#pragma once

#include <TooN/TooN.h>

#include <atomic>
#include <climits>
#include <optional>
#include <vector>

#include "sdk/core/config_store.h"
#include "sdk/mapping/map.h"
#include "sdk/vision/occupancy_grid.h"

namespace slam {

// The mapper's settings of point creation ("slam.mapper." keys, code defaults).
struct PointCreationParameters {
  int epipolar_ssd_threshold = 0;
  int epipolar_ssd_const_term_threshold = 0;
  int epipolar_validation_const_term_threshold = 0;
  double epipolar_validation_relative_threshold = 0.0;
  int epipolar_validation_ssd_threshold = 0;
  double nearest_keyframe_min_overlap = 0.0;
  int num_cached_corners_keyframes = 5;

  // Reads the seven keys, writing the defaults back when missing.
  static PointCreationParameters from_config(vision::ConfigStore& config);
};

// The point search's thresholds, shared by every mapper of the process: each writes them when
// it reads its parameters (all write the same configured values), any thread reads them.
struct PointSearchSettings {
  std::atomic<int> const_term_threshold{0};
  std::atomic<double> relative_threshold{0.0};
  std::atomic<int> ssd_threshold{0};
  std::atomic<bool> remove_protected_points_with_low_contrast{true};

  // Reads the four "slam.mapper." keys into the shared settings.
  static void read(vision::ConfigStore& config);
};
PointSearchSettings& point_search_settings();

// The best and second-best scores of an epipolar search (smaller is better), offered in
// candidate order; the first of equal best scores wins.
struct EpipolarMatch {
  int best = INT_MAX;
  int second = INT_MAX;
  int index = -1;  // of the best candidate; -1 before any

  void offer(int score, int candidate);
  // A best that is clearly better than the second (at most 0.9 of it; with one candidate
  // the second is still INT_MAX) and within max_score.
  bool accepted(int max_score) const;
};

// Triangulates new points between source (a key frame of map) and the key frame target_id,
// gives each a measurement in both and looks for it in up to five key frames overlapping the
// target; stamp marks both key frames for the corner cache. grids, when given, are five grids
// of the source key frame's level sizes already marked where new points are not wanted.
// Returns the number of points added: point ids are 16-bit, so once the map has issued all
// 65,536 the rest are refused (and reported on standard output), never wrapped.
// stop, when given, is polled between corners and between the new points' searches: once it is
// set the creation ends at once, adding only what it had finished.
int create_points_between_keyframes(const PointCreationParameters& parameters, Map& map,
                                    KeyFrame& source, int target_id, int stamp, bool refine,
                                    std::vector<OccupancyGrid>* grids = nullptr,
                                    const std::atomic<bool>* stop = nullptr);

// Looks for point in keyframe around predicted (level-0), sampling the patch of source, one
// of the point's measurements in another key frame. result is set when found: a measurement
// of the point, not yet added to the key frame. A protected point seen once whose patch fails
// the score test is deleted when the settings say so.
void find_point_in_keyframe(std::optional<Measurement>& result, Map& map, KeyFrame& keyframe,
                            MapPoint& point, const Measurement& source,
                            const TooN::Vector<2>& predicted);
// The same with the point's measurement in the observing key frame nearest to keyframe.
void find_point_from_nearest_view(std::optional<Measurement>& result, Map& map, KeyFrame& keyframe,
                                  MapPoint& point, const TooN::Vector<2>& predicted);
// The same at the point's projection into keyframe (not found when it lies behind it).
void find_projected_point(std::optional<Measurement>& result, Map& map, KeyFrame& keyframe,
                          MapPoint& point, const Measurement& source);
// By ids (both live), with the nearest view as source, at the projection.
void find_point_by_id(std::optional<Measurement>& result, Map& map, int point_id, int keyframe_id);

}  // namespace slam
