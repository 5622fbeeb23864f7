/*
 * Finds map points in more key frames and creates new ones between two key frames, both by
 * comparing 8x8 zero-mean patches with summed squared differences (SSD). find_point_in_keyframe
 * warps the patch of one existing measurement into the search key frame and scans a small window
 * around a predicted pixel; the other find_* functions only choose that measurement and
 * prediction. create_points_between_keyframes walks each uncovered source corner's ray between a
 * near and a far depth, scores the target corners along that segment, and triangulates accepted
 * matches. It checks each match by a second warped search, adds the survivors to the map, and then
 * searches for them in overlapping key frames. The search thresholds are shared through
 * point_search_settings(), which PointSearchSettings::read fills.
 */
#include "sdk/mapping/point_creation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

#include "sdk/mapping/patch_search_warp.h"
#include "sdk/vision/patch_alignment.h"
#include "sdk/vision/pyramid.h"
#include "sdk/vision/two_view_geometry.h"

namespace slam {
namespace {

// Every new measurement carries this value until all matches are known and the map hands out real
// ids.
constexpr int kNewPointId = 0xFFFF;  // a measurement's point before the point has its id
// Passed as the count of overlapping key frames in which new points are looked for.
constexpr unsigned kOverlappingKeyframes = 5;

// Inverts a row-major 2x2 matrix; it refuses a zero or non-finite determinant, so callers never
// divide by zero.
bool invert(const double m[4], double out[4]) {
  const double det = m[0] * m[3] - m[1] * m[2];
  if (det == 0 || !std::isfinite(det)) return false;
  out[0] = m[3] / det;
  out[1] = -m[1] / det;
  out[2] = -m[2] / det;
  out[3] = m[0] / det;
  return true;
}

// Rounds half away from zero, so 2.5 gives 3 and -2.5 gives -3.
int round_to_int(double v) {
  return static_cast<int>(std::lround(v));
}

vision::ImageSlice<const unsigned char> level_image(const KeyFrame& k, int level) {
  return k.pyramid->levels[level].view;
}

}  // namespace

// Each key falls back to the literal default given here when missing.
PointCreationParameters PointCreationParameters::from_config(vision::ConfigStore& config) {
  PointCreationParameters p;
  p.epipolar_ssd_threshold = config.get_int("slam.mapper.epipolar_ssd_threshold", 0);
  p.epipolar_ssd_const_term_threshold =
      config.get_int("slam.mapper.epipolar_ssd_const_term_threshold", 0);
  p.epipolar_validation_const_term_threshold =
      config.get_int("slam.mapper.epipolar_validation_const_term_threshold", 0);
  p.epipolar_validation_relative_threshold =
      config.get_double("slam.mapper.epipolar_validation_relative_threshold", 0.0);
  p.epipolar_validation_ssd_threshold =
      config.get_int("slam.mapper.epipolar_validation_ssd_threshold", 0);
  p.nearest_keyframe_min_overlap =
      config.get_double("slam.mapper.nearest_keyframe_min_overlap", 0.0);
  p.num_cached_corners_keyframes = config.get_int("slam.mapper.num_cached_corners_keyframes", 5);
  return p;
}

// Keeps the two lowest scores; a score equal to the best only becomes the second. For example,
// offers of 700 and 700 give best 700 and second 700.
void EpipolarMatch::offer(int score, int candidate) {
  if (score >= second) return;
  if (score < best) {
    second = best;
    best = score;
    index = candidate;
  } else {
    second = score;
  }
}

// Compared in double so 0.9 * second cannot overflow an int. With scores 500 and 550, 500 <= 495
// fails; with 0 and 0 it passes.
bool EpipolarMatch::accepted(int max_score) const {
  return index >= 0 && static_cast<double>(best) <= 0.9 * static_cast<double>(second) &&
         best <= max_score;
}

// A function-local static is built once, on first use, and shared by every caller in the process.
PointSearchSettings& point_search_settings() {
  static PointSearchSettings settings;
  return settings;
}

void PointSearchSettings::read(vision::ConfigStore& config) {
  PointSearchSettings& s = point_search_settings();
  s.const_term_threshold.store(config.get_int("slam.mapper.find_point_const_term_threshold", 0));
  s.relative_threshold.store(config.get_double("slam.mapper.find_point_relative_threshold", 0.0));
  s.ssd_threshold.store(config.get_int("slam.mapper.find_point_ssd_threshold", 0));
  s.remove_protected_points_with_low_contrast.store(
      config.get_bool("slam.mapper.remove_protected_points_with_low_contrast", true));
}

void find_point_in_keyframe(std::optional<Measurement>& result, Map& map, KeyFrame& keyframe,
                            MapPoint& point, const Measurement& source,
                            const TooN::Vector<2>& predicted) {
  result.reset();
  // A source measurement whose key frame index is out of range, or a key frame without a pyramid,
  // gives no result.
  if (!keyframe.pyramid || source.keyframe_index() >= static_cast<int>(map.keyframes.size())) {
    return;
  }
  const KeyFrame& source_keyframe = map.keyframes[source.keyframe_index()];
  if (!source_keyframe.pyramid) return;
  const PatchSearchWarp warp =
      patch_search_warp(keyframe.pose, predicted[0], predicted[1], source, keyframe.camera);
  // The determinant is the ratio of the warped patch area to the source's; outside a quarter to
  // four the patch is too distorted. The negated test also refuses NaN.
  if (!(warp.determinant >= 0.25 && warp.determinant <= 4.0)) return;
  const TooN::Vector<2> at = level_position(predicted, warp.search_level);
  // lround is not defined for NaN or infinity, so those predictions are refused first.
  if (!std::isfinite(at[0]) || !std::isfinite(at[1])) return;
  const int xs = round_to_int(at[0]), ys = round_to_int(at[1]);
  const vision::ImageSlice<const unsigned char> image = level_image(keyframe, warp.search_level);
  double inverse[4];
  if (!invert(warp.warp, inverse)) return;
  vision::Patch8x8 patch;
  const PointSearchSettings& settings = point_search_settings();
  // Window first: an empty one needs no patch.
  const int dx_lo = std::max(-3, 5 - xs), dx_hi = std::min(3, image.width - 5 - xs);
  const int dy_lo = std::max(-3, 5 - ys), dy_hi = std::min(3, image.height - 5 - ys);
  if (dx_lo > dx_hi || dy_lo > dy_hi) return;
  // The inverse warp samples the source image so the patch looks as the point should in this key
  // frame; flat patches below the contrast threshold are refused.
  if (!patch.warp_from(level_image(source_keyframe, warp.source_level), warp.source_x,
                       warp.source_y, inverse) ||
      patch.zero_mean_ssq < settings.const_term_threshold.load()) {
    return;
  }
  // Strict less-than keeps the first minimum in row-major order from the window's top-left.
  int best = INT_MAX, bx = 0, by = 0;
  for (int dy = dy_lo; dy <= dy_hi; ++dy) {
    for (int dx = dx_lo; dx <= dx_hi; ++dx) {
      const int score = patch.zmssd_at(image, xs + dx, ys + dy);
      if (score < best) {
        best = score;
        bx = dx;
        by = dy;
      }
    }
  }
  // Both bounds must hold. With relative 0.8 and zero_mean_ssq 20000 the limit is 16000, and the
  // absolute ssd_threshold, for example 15000, is tighter.
  if (best > settings.relative_threshold.load() * patch.zero_mean_ssq ||
      best > settings.ssd_threshold.load()) {
    // Only a protected point with at most one observation is deleted, and only when the setting
    // allows it.
    if (point.is_protected && settings.remove_protected_points_with_low_contrast.load() &&
        point.observations.size() <= 1) {
      point.force_delete();
    }
    return;
  }
  // A minimum on the window's edge with a lower score just outside is no minimum.
  auto lower_outside = [&](int dx, int dy) {
    const int x = xs + dx, y = ys + dy;
    if (x < 4 || y < 4 || x > image.width - 4 || y > image.height - 4) return false;
    return patch.zmssd_at(image, x, y) < best;
  };
  // For each side (left, right, top, bottom) these are the three steps beyond it, diagonals
  // included. A minimum in a corner checks two sides, one diagonal twice.
  const int edge_steps[4][3][2] = {{{-1, -1}, {-1, 0}, {-1, 1}},
                                   {{1, -1}, {1, 0}, {1, 1}},
                                   {{-1, -1}, {0, -1}, {1, -1}},
                                   {{-1, 1}, {0, 1}, {1, 1}}};
  const bool on_edge[4] = {bx == dx_lo, bx == dx_hi, by == dy_lo, by == dy_hi};
  for (int side = 0; side < 4; ++side) {
    if (!on_edge[side]) continue;
    for (const auto& step : edge_steps[side]) {
      if (lower_outside(bx + step[0], by + step[1])) return;
    }
  }
  vision::PatchAligner aligner;
  aligner.set_template(patch);
  // Sub-pixel alignment starts at the best integer position; a NaN coordinate means it failed.
  const std::pair<double, double> aligned = aligner.align(image, xs + bx, ys + by);
  if (std::isnan(aligned.first) || std::isnan(aligned.second)) return;
  SIFT::DetectedCorner corner;
  corner.x = static_cast<float>(aligned.first);
  corner.y = static_cast<float>(aligned.second);
  corner.level = warp.search_level;
  // Point ids are 16 bits in a measurement.
  Measurement found(corner, static_cast<std::uint16_t>(point.id));
  found.update_patch_warp(keyframe.pose.inverse(), keyframe.pose, point, keyframe.camera);
  // The deleted flag is read after the warp update, so a point marked deleted by then yields no
  // result.
  if (point.deleted) return;
  result = found;
}

void find_point_from_nearest_view(std::optional<Measurement>& result, Map& map, KeyFrame& keyframe,
                                  MapPoint& point, const TooN::Vector<2>& predicted) {
  result.reset();
  const Measurement* nearest = map.nearest_measurement(point.id, keyframe.pose);
  if (nearest == nullptr) return;
  const Measurement source = *nearest;  // the search may mark it an outlier
  find_point_in_keyframe(result, map, keyframe, point, source, predicted);
}

void find_projected_point(std::optional<Measurement>& result, Map& map, KeyFrame& keyframe,
                          MapPoint& point, const Measurement& source) {
  result.reset();
  const TooN::Vector<3> in_camera = keyframe.pose * point.position;
  // Refuses points behind or on the camera plane; the negated form also refuses NaN.
  if (!(in_camera[2] > 0)) return;
  find_point_in_keyframe(result, map, keyframe, point, source, keyframe.camera.project(in_camera));
}

void find_point_by_id(std::optional<Measurement>& result, Map& map, int point_id, int keyframe_id) {
  result.reset();
  // The header requires both ids to be live.
  KeyFrame& keyframe = map.keyframe_by_id(keyframe_id);
  MapPoint* point = map.point_by_id(point_id);
  if (point == nullptr) return;
  const Measurement* nearest = map.nearest_measurement(point_id, keyframe.pose);
  if (nearest == nullptr) return;
  const Measurement source = *nearest;
  find_projected_point(result, map, keyframe, *point, source);
}

namespace {

// One accepted epipolar match before it joins the map.
struct NewPoint {
  // World position triangulated from the two views.
  TooN::Vector<3> position;
  Measurement source;
  Measurement target;
};

// The rotation-only matrix that turns patch steps into source-image steps so that a patch
// sampled with it looks as the corner would in the target's image orientation.
bool patch_orientation(const KeyFrame& source, const TooN::SE3<double>& target_to_source,
                       double m[4]) {
  // The target camera's origin and unit x and y steps at depth 1 are projected into the source.
  // Their differences form the Jacobian rows row0 (x) and row1 (y); Gram-Schmidt drops scale and
  // shear, and the second projection trims rounding.
  TooN::Vector<2> p[3];
  const TooN::Vector<3> points[3] = {TooN::makeVector(0.0, 0.0, 1.0),
                                     TooN::makeVector(1.0, 0.0, 1.0),
                                     TooN::makeVector(0.0, 1.0, 1.0)};
  for (int i = 0; i < 3; ++i) {
    const TooN::Vector<3> in_source = target_to_source * points[i];
    if (!(in_source[2] > 0)) return false;
    p[i] = source.camera.project(in_source);
  }
  TooN::Vector<2> row0 = TooN::makeVector(p[1][0] - p[0][0], p[2][0] - p[0][0]);
  TooN::Vector<2> row1 = TooN::makeVector(p[1][1] - p[0][1], p[2][1] - p[0][1]);
  const double n0 = TooN::norm(row0);
  if (!(n0 > 0)) return false;
  row0 /= n0;
  row1 -= (row1 * row0) * row0;
  const double n1 = TooN::norm(row1);
  if (!(n1 > 0)) return false;
  row1 /= n1;
  row1 -= (row1 * row0) * row0;
  row1 = TooN::unit(row1);
  m[0] = row0[0];
  m[1] = row0[1];
  m[2] = row1[0];
  m[3] = row1[1];
  return std::isfinite(m[0] + m[1] + m[2] + m[3]);
}

void clear_old_corner_lists(Map& map, int cached) {
  // With no more key frames than the cache holds, nothing is cleared.
  if (static_cast<int>(map.keyframes.size()) <= cached) return;
  std::vector<std::pair<int, int>> order;  // (stamp, index), newest first
  for (const KeyFrame& k : map.keyframes) order.emplace_back(k.point_creation_stamp, k.index);
  // Pairs sort newest stamp first, ties by higher index. With cached 2 and stamps 10, 10 and -1,
  // only the key frame stamped -1 is cleared.
  std::sort(order.begin(), order.end(), std::greater<>());
  // A negative cache size keeps none, so every corner list is cleared.
  for (std::size_t i = std::max(0, cached); i < order.size(); ++i) {
    KeyFrame& k = map.keyframes[order[i].second];
    if (k.pyramid) k.pyramid->clear_corners();
  }
}

}  // namespace

int create_points_between_keyframes(const PointCreationParameters& parameters, Map& map,
                                    KeyFrame& source, int target_id, int stamp, bool refine,
                                    std::vector<OccupancyGrid>* grids,
                                    const std::atomic<bool>* stop) {
  // The flag guards no other data, so a relaxed load is enough.
  const auto stopping = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
  KeyFrame& target = map.keyframe_by_id(target_id);
  // Stamps are set before the pyramid check, so even a run that ends early marks both key frames
  // as recently used.
  source.point_creation_stamp = stamp;
  target.point_creation_stamp = stamp;
  if (!source.pyramid || !target.pyramid) return 0;
  SIFT::Pyramid& source_pyramid = *source.pyramid;
  SIFT::Pyramid& target_pyramid = *target.pyramid;
  // Source corners are detected here; the target gets the corner grids that corners_along_segment
  // reads.
  source_pyramid.detect_corners(SIFT::Pyramid::default_thresholds(), true);
  target_pyramid.build_corner_grids();

  // Maps target-camera coordinates into source-camera coordinates.
  const TooN::SE3<double> target_to_source = source.pose * target.pose.inverse();
  const TooN::SE3<double> source_to_target = target_to_source.inverse();
  const TooN::Matrix<3> rotation_t = target_to_source.get_rotation().get_matrix().T();
  // The transposed rotation inverts it, so origin is the source camera centre in target
  // coordinates, and v below is a source ray's direction there.
  const TooN::Vector<3> origin = -(rotation_t * target_to_source.get_translation());
  double orientation[4];
  const bool oriented = patch_orientation(source, target_to_source, orientation);

  std::vector<OccupancyGrid> own_grids;
  // Too few given grids are ignored in favour of local ones; given grids are marked in place, so
  // the caller keeps the marks.
  if (grids == nullptr || grids->size() < SIFT::Pyramid::kLevelCount) {
    for (int l = 0; l < SIFT::Pyramid::kLevelCount; ++l) {
      const auto& image = source_pyramid.levels[l].view;
      // Cells are 2 pixels square, rounded up: a 641-pixel width gives 321 cells.
      own_grids.emplace_back((image.width + 1) / 2, (image.height + 1) / 2);
    }
    grids = &own_grids;
  }
  // Corners near existing measurements are not used for new points.
  for (const Measurement& m : source.measurements) {
    const int level = m.level();
    if (level < SIFT::Pyramid::kLevelCount && std::isfinite(m.x) && std::isfinite(m.y)) {
      (*grids)[level].mark_cells_2px(round_to_int(m.x), round_to_int(m.y));
    }
  }

  // A target without measurements has no depth to search around: its mean depth would be
  // meaningless and the segment ends not finite.
  const double depth = target.mean_depth();
  const double spread = map.point_statistics().second;
  std::vector<NewPoint> kept;
  if (oriented && !target.measurements.empty() && std::isfinite(depth) && depth > 0 &&
      std::isfinite(spread)) {
    // With depth 2 and spread 0.1: s = max(0.1, 0.4) = 0.4, near = max(0.01, 1.2) = 1.2, far = 2 +
    // 4 = 6.
    const double s = std::max(spread, 0.2 * depth);
    const double near = std::max(0.01, depth - 2 * s);
    const double far = depth + 10 * s;
    const TooN::SE3<double> source_to_world = source.pose.inverse();
    const TooN::SE3<double> target_to_world = target.pose.inverse();
    std::vector<int> candidates;
    vision::Patch8x8 patch_a, patch_b;
    vision::PatchAligner aligner;
    for (int l = 0; l < SIFT::Pyramid::kLevelCount; ++l) {
      const SIFT::Pyramid::Level& source_level = source_pyramid.levels[l];
      const SIFT::Pyramid::Level& target_level = target_pyramid.levels[l];
      const vision::ImageSlice<const unsigned char> target_image = target_level.view;
      OccupancyGrid& grid = (*grids)[l];
      for (int c = source_level.selected_begin; c < source_level.selected_end; ++c) {
        // A stop discards every match kept so far; no point is added.
        if (stopping()) return 0;
        const SIFT::DetectedCorner corner = source_pyramid.selected[c];
        // Skips corners in a cell already marked by an existing measurement or an earlier new
        // point.
        if (grid.is_marked(static_cast<int>(corner.x) / 2, static_cast<int>(corner.y) / 2)) {
          continue;
        }
        const TooN::Vector<2> corner0 = level_zero_position(corner.x, corner.y, l);
        const TooN::Vector<3> ray = source.camera.unproject(corner0);
        const TooN::Vector<3> v = rotation_t * TooN::unit(ray);
        // Only rays moving forward along the target's viewing axis can project to a segment.
        if (!(v[2] > 0)) continue;
        const TooN::Vector<3> far_point = origin + far * v;
        if (far_point[2] < 0) continue;
        // Bounded below like every depth of this search, in front of the target camera.
        const double near_lambda = std::max(near, (0.01 - origin[2]) / v[2]);
        const TooN::Vector<3> near_point = origin + near_lambda * v;
        // The source patch is sampled in the target's image orientation, so rotation between views
        // does not spoil the scores.
        if (!patch_a.warp_from(source_level.view, corner.x, corner.y, orientation) ||
            patch_a.zero_mean_ssq < parameters.epipolar_ssd_const_term_threshold) {
          continue;
        }
        const TooN::Vector<2> a = target.camera.project(near_point);
        const TooN::Vector<2> b = target.camera.project(far_point);
        // candidates is refilled with the indices of target corners along the projected segment.
        target_level.corners_along_segment(a[0], a[1], b[0], b[1], candidates);
        EpipolarMatch epipolar;
        for (int index : candidates) {
          const SIFT::DetectedCorner& candidate = target_pyramid.raw[index];
          const int x = static_cast<int>(candidate.x), y = static_cast<int>(candidate.y);
          // Target corners closer than 5 pixels to the border are not scored.
          if (x < 5 || x >= target_image.width - 5 || y < 5 || y >= target_image.height - 5) {
            continue;
          }
          epipolar.offer(patch_a.zmssd_at(target_image, x, y), index);
        }
        if (!epipolar.accepted(parameters.epipolar_ssd_threshold)) continue;
        // A copy, because refinement moves it.
        SIFT::DetectedCorner match = target_pyramid.raw[epipolar.index];
        if (refine) {
          aligner.set_template(patch_a);
          const std::pair<double, double> aligned =
              aligner.align(target_pyramid.levels[match.level].view, static_cast<int>(match.x),
                            static_cast<int>(match.y));
          if (std::isnan(aligned.first) || std::isnan(aligned.second)) continue;
          match.x = static_cast<float>(aligned.first);
          match.y = static_cast<float>(aligned.second);
        }
        const TooN::Vector<3> match_ray =
            target.camera.unproject(level_zero_position(match.x, match.y, match.level));
        TooN::Vector<3> in_source;
        // Triangulates in source-camera coordinates; a point behind the source or with non-finite
        // coordinates is dropped.
        vision::triangulate_point(in_source, ray, match_ray, source_to_target);
        if (!(in_source[2] >= 0) || !std::isfinite(in_source[0]) || !std::isfinite(in_source[1])) {
          continue;
        }
        const TooN::Vector<3> position = source_to_world * in_source;
        // The point must also lie in front of the target camera.
        if (!((target.pose * position)[2] > 0)) continue;
        Measurement source_measurement(corner, kNewPointId);
        Measurement target_measurement(match, kNewPointId);
        // Warps are computed from the triangulated position before the point exists, so no point
        // is passed.
        compute_patch_warp(source_measurement, source_to_world, source.pose, position, std::nullopt,
                           source.camera);
        compute_patch_warp(target_measurement, target_to_world, target.pose, position, std::nullopt,
                           target.camera);

        // Validation: the source patch warped as the new point would show it in the target.
        const TooN::Vector<2> predicted = target.camera.project(target.pose * position);
        const PatchSearchWarp warp = patch_search_warp(target.pose, predicted[0], predicted[1],
                                                       source_measurement, target.camera);
        // The same area-ratio bounds as find_point_in_keyframe.
        if (!(warp.determinant >= 0.25 && warp.determinant <= 4.0)) continue;
        double inverse[4];
        if (!invert(warp.warp, inverse)) continue;
        if (!patch_b.warp_from(source_pyramid.levels[warp.source_level].view, warp.source_x,
                               warp.source_y, inverse) ||
            patch_b.zero_mean_ssq < parameters.epipolar_validation_const_term_threshold) {
          continue;
        }
        const TooN::Vector<2> at = level_position(predicted, warp.search_level);
        const int xs = round_to_int(at[0]), ys = round_to_int(at[1]);
        const vision::ImageSlice<const unsigned char> search_image =
            target_pyramid.levels[warp.search_level].view;
        // A ±1 window with a 4-pixel margin around the predicted position at the search level.
        const int dx_lo = std::max(-1, 4 - xs), dx_hi = std::min(1, search_image.width - 4 - xs);
        const int dy_lo = std::max(-1, 4 - ys), dy_hi = std::min(1, search_image.height - 4 - ys);
        if (dx_lo > dx_hi || dy_lo > dy_hi) continue;
        int validation = INT_MAX;
        for (int dy = dy_lo; dy <= dy_hi; ++dy) {
          for (int dx = dx_lo; dx <= dx_hi; ++dx) {
            validation = std::min(validation, patch_b.zmssd_at(search_image, xs + dx, ys + dy));
          }
        }
        // Both the relative and the absolute validation bounds must hold.
        if (validation >
                parameters.epipolar_validation_relative_threshold * patch_b.zero_mean_ssq ||
            validation > parameters.epipolar_validation_ssd_threshold) {
          continue;
        }
        kept.push_back({position, source_measurement, target_measurement});
        // Marks the corner's cell so later corners at this level in the same cell are skipped.
        grid.mark_cells_2px(round_to_int(corner.x), round_to_int(corner.y));
      }
    }
  }

  std::vector<int> new_ids;
  for (NewPoint& point : kept) {
    // Ids are 16 bits in measurements: with none free a new point would alias an old one.
    if (!map.can_add_point()) {
      // The count printed is the number of kept matches not yet added.
      std::printf("create_points_between_keyframes: point ids used up, %d new points dropped\n",
                  static_cast<int>(kept.size() - new_ids.size()));
      break;
    }
    const int id = map.add_point(MapPoint(point.position));
    // Real ids replace kNewPointId in both measurements before they are added.
    point.source.map_point_id = static_cast<std::uint16_t>(id);
    point.target.map_point_id = static_cast<std::uint16_t>(id);
    source.add_measurement(point.source);
    target.add_measurement(point.target);
    new_ids.push_back(id);
  }

  if (!new_ids.empty()) {
    // The source is passed in the exclusion set, since the point is already measured there.
    const std::set<int> overlapping = map.nearest_overlapping_keyframes(
        target_id, kOverlappingKeyframes, {source.id}, parameters.nearest_keyframe_min_overlap);
    // All searches run before any found measurement is added, so each new point's nearest view is
    // chosen only from its source and target measurements.
    std::vector<std::pair<int, Measurement>> found;
    std::optional<Measurement> result;
    for (int id : new_ids) {
      // A stop ends the searches, but points already added stay, and so do measurements found so
      // far.
      if (stopping()) break;
      for (int keyframe_id : overlapping) {
        find_point_by_id(result, map, id, keyframe_id);
        if (result) found.emplace_back(keyframe_id, *result);
      }
    }
    for (const auto& [keyframe_id, measurement] : found) {
      map.keyframe_by_id(keyframe_id).add_measurement(measurement);
    }
  }
  // Runs after every creation so that only the most recently stamped key frames keep their corner
  // lists.
  clear_old_corner_lists(map, parameters.num_cached_corners_keyframes);
  return static_cast<int>(new_ids.size());
}

}  // namespace slam
