// A scripted stand-in for the two-view initialiser's corner tracker, and scenes to script it
// with: correspondences of known points between the first camera (the world) and a second
// pose, with their corner pairs in pixels of plane_test_camera(). Deterministic.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <memory>
#include <vector>

#include "sdk/mapping/basic_initializer.h"

namespace slam::testing {

struct Script {
  std::vector<vision::PointMatch> matches;
  std::vector<bool> inliers;
  std::vector<BasicInitializer::CornerPair> pairs;  // one per correspondence, level 0
  std::vector<int> indices;                         // start-corner index of each
  double error_scale = 1e-6;
};

// Every track reports the script; the first track after a reset takes the frame as its
// reference. Before the first track it reports nothing (so the initialiser restarts).
class FakeTracker : public BasicInitializer::CornerTracker {
 public:
  explicit FakeTracker(Script script);
  // From the next call on, reports this script (the camera moved on).
  void set_script(Script script) { script_ = std::move(script); }
  void reset() override;
  void track(const std::shared_ptr<SIFT::Pyramid>& frame, const vision::CameraModel&) override;
  int num_correspondences() const override;
  double error_scale() const override;
  const std::vector<vision::PointMatch>& correspondences() const override;
  const std::vector<bool>& inliers() const override;
  const std::vector<int>& corner_indices() const override;
  const std::vector<BasicInitializer::CornerPair>& inlier_correspondences() override;
  std::shared_ptr<SIFT::Pyramid> reference_frame() const override;

  int resets = 0;

 private:
  Script script_;
  bool tracked_ = false;
  std::shared_ptr<SIFT::Pyramid> reference_;
  std::vector<BasicInitializer::CornerPair> inlier_pairs_;
  const std::vector<vision::PointMatch> empty_matches_;
  const std::vector<bool> empty_flags_;
};

struct Scene {
  TooN::SE3<double> second;             // first camera to second camera
  std::vector<TooN::Vector<3>> points;  // first camera frame
  int outliers = 0;                     // flagged out, appended last
  // -1: corner pairs move by the points' true image motion; otherwise the first moved_count
  // pairs move 10 pixels and the rest 4.
  int moved_count = -1;
  double noise = 0;  // normalised units, on the current points
};

// Start-corner indices are 100, 101, ... in order.
Script make_script(const Scene& scene);

// The camera moved by a unit baseline mostly sideways (sign -1: the other way), slightly
// turned.
TooN::SE3<double> unit_motion(double sign = 1);

// count points spread over the first view at the given depths (cycled).
std::vector<TooN::Vector<3>> points_at(int count, const std::vector<double>& depths);

}  // namespace slam::testing
