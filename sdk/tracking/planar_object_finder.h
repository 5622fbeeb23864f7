// The image-target finder: registered targets (from their descriptor files) by id, and a
// scanner thread that searches the newest frame handed over for every active target at once.
// Public operations may be called from any thread (the SDK uses the frame thread); results
// are collected with take_detections. Homographies map full-size target pixels to level-0
// frame pixels.
#pragma once

#include <TooN/TooN.h>

#include <chrono>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/core/camera_model.h"
#include "sdk/vision/pyramid.h"

namespace slam {

struct ImageModel;

class PlanarObjectFinder {
 public:
  struct Detection {
    std::string target_id;
    TooN::Matrix<3> homography = TooN::Identity;  // last entry 1
    int inliers = 0;                              // after refitting (at least 15)
    std::shared_ptr<SIFT::Pyramid> target_pyramid;
    std::shared_ptr<SIFT::Pyramid> frame_pyramid;
    std::shared_ptr<vision::CameraModel> camera;
    TooN::Vector<2> target_size = TooN::Zeros;  // picture width and height, pixels
    int target_index = 0;                       // position in the target list of that pass
    std::shared_ptr<ImageModel> target;
  };

  // Reads the configuration and starts the scanner thread. A strategy count for moving
  // devices outside [1, number of strategies] is refused (std::invalid_argument).
  PlanarObjectFinder();
  ~PlanarObjectFinder();
  PlanarObjectFinder(const PlanarObjectFinder&) = delete;
  PlanarObjectFinder& operator=(const PlanarObjectFinder&) = delete;

  // Loads the descriptor file and registers the target, inactive; a failed load throws and
  // registers nothing. A second target under an id already present is added too.
  void add_target(const std::string& id, std::istream& in);
  // The first target with the id; std::invalid_argument "invalid target_id" when none.
  std::shared_ptr<SIFT::Pyramid> get_target(const std::string& id) const;
  std::shared_ptr<ImageModel> get_model(const std::string& id) const;
  bool is_target_active(const std::string& id) const;
  void activate_target(const std::string& id);
  void deactivate_target(const std::string& id);
  // Removes every target with the id.
  void remove_target(const std::string& id);

  // Hands a frame to the scanner; the pass never changes the frame's pyramid.
  void scan(const std::shared_ptr<SIFT::Pyramid>& frame, const vision::CameraModel& camera,
            bool moving);
  // Detections of the passes finished since the last call; nothing when none finished.
  std::optional<std::vector<Detection>> take_detections();
  void clear_detections();
  void wait_until_idle();
  bool wait_until_idle(std::chrono::milliseconds timeout);
  // -2 before the first pass, then the strategy cycle count, -1 once given up.
  int pass_state() const;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace slam
