// Finds the second view for building a first map: follows corners of a first view with a
// homography tracker and, once the camera has moved enough, estimates the pose of the current
// view relative to the first one (world = first camera, unit baseline) and accepts it only
// when enough corners triangulate in front of both cameras with a useful viewing angle.
// Frame thread only; poses are first camera to current camera.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <memory>
#include <optional>
#include <vector>

#include "sdk/core/camera_model.h"
#include "sdk/vision/homography.h"
#include "sdk/vision/homography_tracker.h"

namespace SIFT {
class Pyramid;
}

namespace slam {

class BasicInitializer {
 public:
  using CornerPair = HomographyTracker::CornerPair;

  // What the initialiser reads of its corner tracker: the homography tracker, or a stand-in
  // that tests script.
  class CornerTracker {
   public:
    virtual ~CornerTracker() = default;
    virtual void reset() = 0;
    virtual void track(const std::shared_ptr<SIFT::Pyramid>& frame,
                       const vision::CameraModel& camera) = 0;
    virtual int num_correspondences() const = 0;
    virtual double error_scale() const = 0;
    virtual const std::vector<vision::PointMatch>& correspondences() const = 0;
    virtual const std::vector<bool>& inliers() const = 0;
    virtual const std::vector<int>& corner_indices() const = 0;
    // Pairs of corners in pixels of their own levels, one per inlier in correspondence order.
    virtual const std::vector<CornerPair>& inlier_correspondences() = 0;
    virtual std::shared_ptr<SIFT::Pyramid> reference_frame() const = 0;
  };

  // Over a homography tracker.
  BasicInitializer();
  explicit BasicInitializer(std::unique_ptr<CornerTracker> tracker);

  // Pose back to the gyroscope's start, a new first view on the next frame; the restart
  // count stays.
  void reset();
  // One camera frame. gravity is in the frame's camera coordinates (NaN when unknown), the
  // rotation rate in rad/s (d/dt R = [r]x R of the world-to-camera rotation). Returns the
  // current view's pose relative to the first view (translation of length 1) when accepted.
  std::optional<TooN::SE3<double>> process_frame(
      const std::shared_ptr<SIFT::Pyramid>& frame, const vision::CameraModel& camera,
      const TooN::Vector<3>& gravity, const std::optional<TooN::Vector<3>>& rotation_rate,
      double dt_seconds);

  int num_restarts() const;
  // The tracker's correspondences (normalised first-view and current points) and flags.
  const std::vector<vision::PointMatch>& matches() const;
  const std::vector<bool>& inlier_mask() const;
  // The start-corner index of each correspondence: the id its point gets in a map built from
  // this first view.
  const std::vector<int>& match_corner_indices() const;
  // (first-view corner, current corner), in pixels of their levels, of every corner kept by
  // the last test that reached the viewing-angle step, and each one's start-corner index.
  std::vector<CornerPair> corner_pairs() const;
  std::vector<int> corner_ids() const;
  std::shared_ptr<SIFT::Pyramid> first_view_pyramid() const;
  TooN::Vector<3> first_view_gravity() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Relative pose of two views from unit bearing pairs (b1 in the first view, b2 in the
// second) by the epipolar error b2 . (t x R b1) over five parameters, from the rotation prior
// and the translation direction (1, 0, 0). Returns the pose with |t| = 1.
TooN::SE3<double> refine_relative_pose(const TooN::SO3<double>& rotation_prior,
                                       const std::vector<TooN::Vector<3>>& first_bearings,
                                       const std::vector<TooN::Vector<3>>& second_bearings);

}  // namespace slam
