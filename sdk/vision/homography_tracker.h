// Follows a planar scene from a reference frame into later frames by one homography: up to
// 150 well-spread corners of the reference frame are predicted through the current
// homography, searched with warped 8 x 8 templates and the homography is re-estimated from
// the matches. Everything here (points, the homography) is in undistorted normalised camera
// coordinates; a homography between pixels (as image-target detections give) must be turned
// into normalised coordinates first (normalised_from_pixel_homography). One thread at a time.
#pragma once

#include <TooN/TooN.h>

#include <memory>
#include <utility>
#include <vector>

#include "sdk/core/camera_model.h"
#include "sdk/vision/detected_corner.h"
#include "sdk/vision/homography.h"

namespace SIFT {
class Pyramid;
}

namespace slam {

class HomographyTracker {
 public:
  using CornerPair = std::pair<SIFT::DetectedCorner, SIFT::DetectedCorner>;

  // No reference frame, H = identity.
  HomographyTracker();

  // Picks the start corners of the frame (read from "slam.homography_tracker.
  // number_of_start_corners") and sets H = h_normalised. The frame's corner detection runs
  // here: the pyramid must not be touched by another thread meanwhile.
  void start(const std::shared_ptr<SIFT::Pyramid>& frame, const vision::CameraModel& camera,
             const TooN::Matrix<3>& h_normalised);
  // Tracks the start corners into the frame and re-estimates H; without a reference frame,
  // starts on this frame first (H = identity). Fewer than 4 matches leave H unchanged with
  // every flag clear and error scale 0.
  void track(const std::shared_ptr<SIFT::Pyramid>& frame, const vision::CameraModel& camera);
  // Drops the reference frame and every list; H = identity, error scale 0.
  void reset();

  // Reference to current frame, normalised coordinates.
  const TooN::Matrix<3>& homography() const;
  int num_correspondences() const;
  // One per match of the last track: reference and current points normalised (x, y, 1).
  // The vector accessors refer into the tracker, valid until the next start, track or reset.
  const std::vector<vision::PointMatch>& correspondences() const;
  const std::vector<bool>& inliers() const;
  // The start-corner index of each correspondence.
  const std::vector<int>& corner_indices() const;
  // The squared robust error scale of the last refinement (normalised units), 0 when none ran.
  double error_scale() const;
  std::shared_ptr<SIFT::Pyramid> reference_frame() const;
  // (start corner, tracked corner) of every inlier, in correspondence order; each corner in
  // pixels of its own level (the tracked one of its search level).
  const std::vector<CornerPair>& inlier_correspondences();

  // The normalised-coordinate homography of a pixel homography between two cameras,
  // ignoring lens distortion: K_current^-1 H K_reference.
  static TooN::Matrix<3> normalised_from_pixel_homography(
      const TooN::Matrix<3>& h_pixels, const vision::CameraModel& reference_camera,
      const vision::CameraModel& current_camera);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace slam
