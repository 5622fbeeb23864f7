/*
 * Tracks a plane from a reference pyramid to later frames by keeping a homography in normalised
 * camera coordinates. start keeps the strongest corners, spread out by one occupancy grid per
 * level. It unprojects each corner and its one-pixel x and y neighbours. track predicts every
 * corner through H and picks pyramid levels from the predicted area change. It warps a template,
 * searches the frame by ZMSSD, optionally aligns to subpixel, and stores a PointMatch. It then
 * runs 40 refiner steps and a final one that sets flags and error_scale. The public methods
 * forward to one shared Impl.
 */
#include "sdk/vision/homography_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sdk/core/config_store.h"
#include "sdk/vision/homography_refiner.h"
#include "sdk/vision/occupancy_grid.h"
#include "sdk/vision/patch_alignment.h"
#include "sdk/vision/pyramid.h"

namespace slam {

namespace {

constexpr int kLevels = SIFT::Pyramid::kLevelCount;
// Refinement steps before the one that also reports flags and error scale.
constexpr int kRefinementSteps = 40;

// A point on the line q[2] = 0 gives infinite or NaN coordinates; track_corner rejects these
// through its determinant check.
TooN::Vector<3> project_through(const TooN::Matrix<3>& h, const TooN::Vector<3>& p) {
  const TooN::Vector<3> q = h * p;
  return TooN::makeVector(q[0] / q[2], q[1] / q[2], 1.0);
}

}  // namespace

// matched_start_corners, tracked_corners, correspondences and corner_indices grow together, one
// entry per tracked corner, and inliers is sized to match them. start_corners, start_points and
// start_points_dx and _dy share their index per start corner.
struct HomographyTracker::Impl {
  std::vector<SIFT::DetectedCorner> start_corners;
  std::vector<SIFT::DetectedCorner> matched_start_corners;
  std::vector<SIFT::DetectedCorner> tracked_corners;
  std::vector<TooN::Vector<3>> start_points;
  std::vector<TooN::Vector<3>> start_points_dx;
  std::vector<TooN::Vector<3>> start_points_dy;
  std::vector<int> corner_indices;
  OccupancyGrid grids[kLevels];
  std::vector<SIFT::DetectedCorner> all_corners;
  std::vector<CornerPair> inlier_pairs;
  std::shared_ptr<SIFT::Pyramid> reference;
  TooN::Matrix<3> h = TooN::Identity;
  std::vector<vision::PointMatch> correspondences;
  std::vector<bool> inliers;
  // Holds the variance the final refiner step reports (cut-off / 4), or 0 when fewer than four
  // corners were tracked.
  double error_scale = 0;

  void clear_lists() {
    start_corners.clear();
    matched_start_corners.clear();
    tracked_corners.clear();
    start_points.clear();
    start_points_dx.clear();
    start_points_dy.clear();
    corner_indices.clear();
    inlier_pairs.clear();
    correspondences.clear();
    inliers.clear();
  }

  // all_corners and the grids are not cleared here; start rebuilds both.
  void reset() {
    reference.reset();
    clear_lists();
    h = TooN::Identity;
    error_scale = 0;
  }

  void start(const std::shared_ptr<SIFT::Pyramid>& frame, const vision::CameraModel& camera);
  void track(const std::shared_ptr<SIFT::Pyramid>& frame, const vision::CameraModel& camera);
  void track_corner(int index, const SIFT::Pyramid& frame, const vision::CameraModel& camera,
                    int ssd_threshold, int search, bool subpixel, vision::Patch8x8& patch,
                    vision::PatchAligner& aligner);
  void collect_inlier_correspondences();
};

void HomographyTracker::Impl::start(const std::shared_ptr<SIFT::Pyramid>& frame,
                                    const vision::CameraModel& camera) {
  // reset sets H to the identity; the public start then overwrites it with the caller's matrix.
  reset();
  const int limit =
      vision::global_config.get_int("slam.homography_tracker.number_of_start_corners", 150);
  reference = frame;
  for (int l = 0; l < kLevels; ++l) {
    const vision::Image<unsigned char>& level = frame->levels[l].image;
    // Cells are two pixels wide; (w + 1) / 2 rounds up so an odd last column still has a cell.
    grids[l] = OccupancyGrid((level.width + 1) / 2, (level.height + 1) / 2);
  }

  frame->detect_corners(SIFT::Pyramid::default_thresholds(), true);
  all_corners = frame->selected;
  // Strongest first, so the greedy pass below keeps the best corner of each neighbourhood.
  std::sort(all_corners.begin(), all_corners.end(),
            [](const SIFT::DetectedCorner& a, const SIFT::DetectedCorner& b) {
              return a.score > b.score;
            });

  // A limit of 0 or less reserves nothing, and the loop stops before adding any corner.
  const std::size_t reserve = static_cast<std::size_t>(std::max(limit, 0));
  start_corners.reserve(reserve);
  for (const SIFT::DetectedCorner& corner : all_corners) {
    if (static_cast<int>(start_corners.size()) >= limit) break;
    OccupancyGrid& grid = grids[corner.level];
    // Corners are skipped when their cell is already marked, and each kept corner marks cells
    // around it on its own level.
    if (grid.is_marked(static_cast<int>(corner.x / 2), static_cast<int>(corner.y / 2))) continue;
    start_corners.push_back(corner);
    grid.mark_cells_2px(static_cast<int>(std::lround(corner.x)),
                        static_cast<int>(std::lround(corner.y)));
  }

  start_points.reserve(reserve);
  start_points_dx.reserve(reserve);
  start_points_dy.reserve(reserve);
  corner_indices.reserve(reserve);
  correspondences.reserve(reserve);
  for (const SIFT::DetectedCorner& corner : start_corners) {
    const double x0 = SIFT::to_level_zero(corner.x, corner.level);
    const double y0 = SIFT::to_level_zero(corner.y, corner.level);
    // The two offset points let track_corner form the local 2x2 map of the projected homography by
    // unit differences.
    start_points.push_back(camera.unproject(TooN::makeVector(x0, y0)));
    start_points_dx.push_back(camera.unproject(TooN::makeVector(x0 + 1, y0)));
    start_points_dy.push_back(camera.unproject(TooN::makeVector(x0, y0 + 1)));
  }
}

void HomographyTracker::Impl::track_corner(int index, const SIFT::Pyramid& frame,
                                           const vision::CameraModel& camera, int ssd_threshold,
                                           int search, bool subpixel, vision::Patch8x8& patch,
                                           vision::PatchAligner& aligner) {
  const SIFT::DetectedCorner& corner = start_corners[index];
  const int level = corner.level;
  const TooN::Vector<2> p0 = camera.project(project_through(h, start_points[index]));
  const TooN::Vector<2> p1 = camera.project(project_through(h, start_points_dx[index]));
  const TooN::Vector<2> p2 = camera.project(project_through(h, start_points_dy[index]));
  const double a[4] = {p1[0] - p0[0], p2[0] - p0[0], p1[1] - p0[1], p2[1] - p0[1]};
  // a is that map in level-0 pixels and det its area ratio. Multiplying by 4^level gives the area
  // a reference pixel of the corner's level covers in current level-0 pixels.
  double det = (a[0] * a[3] - a[1] * a[2]) * static_cast<double>(1 << (2 * level));
  if (!std::isfinite(det)) return;

  int d = 0;
  // Picks the current level d where that area is at most 1.5 pixels, dividing by 4 per level; for
  // example, 5 becomes 1.25 at d = 1.
  while (det > 1.5 && d < kLevels - 1) {
    ++d;
    det /= 4;
  }
  int i = level;
  // Moves the reference level i until the ratio lies in [0.37, 2.83]. For example, a level-1
  // corner with raw det 0.5 starts at 2, moves to d = 1 with 0.5, and keeps i = 1.
  while (det > 2.83 && i > 0) {
    --i;
    det /= 4;
  }
  while (det < 0.37 && i < kLevels - 1) {
    ++i;
    det *= 4;
  }
  // The final det equals 4^(i-d) times the raw determinant, which is the determinant of the scaled
  // map below, so the inverse is finite. A negative (mirrored) map always ends below 0.25 and is
  // rejected.
  if (det < 0.25 || det > 4) return;

  // A maps reference level-0 offsets to current level-0 offsets; scaled, it maps level-i
  // offsets of the reference to level-d offsets of the frame, and the template samples the
  // reference through its inverse.
  const double scale = static_cast<double>(1 << i) / static_cast<double>(1 << d);
  const double s00 = scale * a[0], s01 = scale * a[1], s10 = scale * a[2], s11 = scale * a[3];
  const double inv_det = 1.0 / (s00 * s11 - s01 * s10);
  const double inverse[4] = {s11 * inv_det, -s01 * inv_det, -s10 * inv_det, s00 * inv_det};
  const double source_scale = static_cast<double>(1 << level) / static_cast<double>(1 << i);
  // Moves the corner from its level to level i about pixel centres: a level-1 x of 10 becomes 20.5
  // at level 0.
  const double sx = (corner.x + 0.5) * source_scale - 0.5;
  const double sy = (corner.y + 0.5) * source_scale - 0.5;
  // A false return from the warp drops this corner.
  if (!patch.warp_from(reference->levels[i].view, sx, sy, inverse)) return;

  const double px = SIFT::from_level_zero(p0[0], d), py = SIFT::from_level_zero(p0[1], d);
  // Predictions far outside the frame cannot be searched (and must not overflow an int).
  const double far = 1e6;
  if (!(std::fabs(px) < far && std::fabs(py) < far)) return;
  const int xd = static_cast<int>(std::lround(px)), yd = static_cast<int>(std::lround(py));
  const vision::ImageSlice<unsigned char>& image = frame.levels[d].view;
  // The window is clipped to keep 5 pixels from the image edges; an empty window drops the corner.
  const int dx_begin = std::max(-search, 5 - xd), dx_end = std::min(search, image.width - 5 - xd);
  const int dy_begin = std::max(-search, 5 - yd), dy_end = std::min(search, image.height - 5 - yd);
  if (dx_begin > dx_end || dy_begin > dy_end) return;

  int best = std::numeric_limits<int>::max(), bx = 0, by = 0;
  for (int dy = dy_begin; dy <= dy_end; ++dy) {
    for (int dx = dx_begin; dx <= dx_end; ++dx) {
      const int score = patch.zmssd_at(image, xd + dx, yd + dy);
      // Strict < keeps the first minimum in raster order.
      if (score < best) {
        best = score;
        bx = xd + dx;
        by = yd + dy;
      }
    }
  }
  if (best > ssd_threshold) return;

  // A minimum on the window's edge may be the slope of one outside it.
  const auto beaten = [&](int x, int y) { return patch.zmssd_at(image, x, y) < best; };
  const auto beaten_column = [&](int x) {
    return beaten(x, by - 1) || beaten(x, by) || beaten(x, by + 1);
  };
  const auto beaten_row = [&](int y) {
    return beaten(bx - 1, y) || beaten(bx, y) || beaten(bx + 1, y);
  };
  // Each side where the minimum lies is checked against the three positions just outside it.
  if (bx == xd + dx_begin && beaten_column(bx - 1)) return;
  if (bx == xd + dx_end && beaten_column(bx + 1)) return;
  if (by == yd + dy_begin && beaten_row(by - 1)) return;
  if (by == yd + dy_end && beaten_row(by + 1)) return;

  double mx = bx, my = by;
  if (subpixel) {
    aligner.set_template(patch);
    const std::pair<double, double> aligned = aligner.align(image, bx, by);
    // A NaN from the aligner drops the corner.
    if (std::isnan(aligned.first) || std::isnan(aligned.second)) return;
    mx = aligned.first;
    my = aligned.second;
  }

  SIFT::DetectedCorner tracked;
  tracked.x = static_cast<float>(mx);
  tracked.y = static_cast<float>(my);
  // Tracked corners are in level-d coordinates, with no detector score.
  tracked.level = d;
  tracked.score = 0;
  tracked_corners.push_back(tracked);
  matched_start_corners.push_back(corner);

  vision::PointMatch match;
  match.reference = start_points[index];
  match.reference_weight = 1.0 / static_cast<double>(1 << i);
  match.current =
      camera.unproject(TooN::makeVector(SIFT::to_level_zero(mx, d), SIFT::to_level_zero(my, d)));
  match.current_weight = 1.0 / static_cast<double>(1 << d);
  // Treats the position error as one pixel of each used level, in level-0 units, summed as
  // variances: i = 0 and d = 1 give 1 / sqrt(5).
  match.error_scale = 1.0 / std::sqrt(static_cast<double>((1 << (2 * d)) + (1 << (2 * i))));
  correspondences.push_back(match);
  corner_indices.push_back(index);
}

void HomographyTracker::Impl::track(const std::shared_ptr<SIFT::Pyramid>& frame,
                                    const vision::CameraModel& camera) {
  // The first track without a reference starts from this frame with H = I.
  if (!reference) start(frame, camera);
  const int ssd_threshold =
      vision::global_config.get_int("slam.homography_tracker.ssd_threshold", 25000);
  const bool subpixel =
      vision::global_config.get_bool("slam.homography_tracker.do_subpixel_refinement", true);
  const int search = vision::global_config.get_int("slam.homography_tracker.search_distance", 7);
  correspondences.clear();
  corner_indices.clear();
  matched_start_corners.clear();
  tracked_corners.clear();

  const int count = static_cast<int>(start_corners.size());
  // The same pyramid as the reference yields identity matches, all flagged inliers; H and
  // error_scale are left as they are.
  if (frame == reference) {
    for (int i = 0; i < count; ++i) {
      const SIFT::DetectedCorner& corner = start_corners[i];
      const double scale = 1.0 / static_cast<double>(1 << corner.level);
      vision::PointMatch match;
      match.reference = start_points[i];
      match.reference_weight = scale;
      match.current = start_points[i];
      match.current_weight = scale;
      // Equals the general formula with i = d = level.
      match.error_scale = 1.0 / std::sqrt(2.0 * static_cast<double>(1 << (2 * corner.level)));
      correspondences.push_back(match);
      corner_indices.push_back(i);
      matched_start_corners.push_back(corner);
      tracked_corners.push_back(corner);
    }
    inliers.assign(correspondences.size(), true);
    return;
  }

  // One patch and one aligner are reused across all corners.
  vision::Patch8x8 patch;
  vision::PatchAligner aligner;
  for (int i = 0; i < count; ++i) {
    track_corner(i, *frame, camera, ssd_threshold, search, subpixel, patch, aligner);
  }

  const std::size_t n = correspondences.size();
  // With fewer than four matches every flag stays false and H is kept.
  inliers.assign(n, false);
  if (n >= 4) {
    const double infinity = std::numeric_limits<double>::infinity();
    // The refiner points at correspondences, which must not change size while it is used.
    vision::HomographyRefiner refiner(correspondences);
    for (int step = 0; step < kRefinementSteps; ++step) {
      refiner.refine(h, nullptr, nullptr, nullptr, 0, infinity);
    }
    refiner.refine(h, &inliers, &error_scale, nullptr, 0, infinity);
  } else {
    error_scale = 0;
  }
}

void HomographyTracker::Impl::collect_inlier_correspondences() {
  const std::size_t count =
      static_cast<std::size_t>(std::count(inliers.begin(), inliers.end(), true));
  inlier_pairs.clear();
  inlier_pairs.reserve(count);
  for (std::size_t k = 0; k < inliers.size(); ++k) {
    // Relies on inliers, matched_start_corners and tracked_corners sharing one index.
    if (inliers[k]) inlier_pairs.emplace_back(matched_start_corners[k], tracked_corners[k]);
  }
}

HomographyTracker::HomographyTracker() : impl_(std::make_shared<Impl>()) {}

void HomographyTracker::start(const std::shared_ptr<SIFT::Pyramid>& frame,
                              const vision::CameraModel& camera,
                              const TooN::Matrix<3>& h_normalised) {
  impl_->start(frame, camera);
  // This H must be in normalised coordinates; normalised_from_pixel_homography converts a pixel
  // one.
  impl_->h = h_normalised;
}

void HomographyTracker::track(const std::shared_ptr<SIFT::Pyramid>& frame,
                              const vision::CameraModel& camera) {
  impl_->track(frame, camera);
}

void HomographyTracker::reset() {
  impl_->reset();
}

const TooN::Matrix<3>& HomographyTracker::homography() const {
  return impl_->h;
}
int HomographyTracker::num_correspondences() const {
  return static_cast<int>(impl_->correspondences.size());
}
const std::vector<vision::PointMatch>& HomographyTracker::correspondences() const {
  return impl_->correspondences;
}
const std::vector<bool>& HomographyTracker::inliers() const {
  return impl_->inliers;
}
const std::vector<int>& HomographyTracker::corner_indices() const {
  return impl_->corner_indices;
}
double HomographyTracker::error_scale() const {
  return impl_->error_scale;
}
std::shared_ptr<SIFT::Pyramid> HomographyTracker::reference_frame() const {
  return impl_->reference;
}
// Rebuilt on every call; the returned list is replaced by the next call.
const std::vector<HomographyTracker::CornerPair>& HomographyTracker::inlier_correspondences() {
  impl_->collect_inlier_correspondences();
  return impl_->inlier_pairs;
}

TooN::Matrix<3> HomographyTracker::normalised_from_pixel_homography(
    const TooN::Matrix<3>& h_pixels, const vision::CameraModel& reference_camera,
    const vision::CameraModel& current_camera) {
  // Goes from a normalised reference point to its pixel through the reference intrinsics, through
  // the pixel homography, then back to normalised coordinates with the current camera's inverse.
  return current_camera.inverse_intrinsic_matrix() * h_pixels * reference_camera.intrinsic_matrix();
}

}  // namespace slam
