// The image-target finder's interface: holds the registered image targets by id, takes frames
// to search and hands back detections. Used from the frame thread. This version registers
// targets and their activity and finds nothing; the descriptor-matching finder with its
// scanner thread replaces it behind the same operations.
#pragma once

#include <TooN/TooN.h>

#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SIFT {
class Pyramid;
}
namespace vision {
class CameraModel;
}

namespace slam {

// What the finder knows of one target image; sizes in target-image pixels.
struct TargetImage {
  double width = 0;
  double height = 0;
};

class PlanarObjectFinder {
 public:
  struct Detection {
    std::string target_id;
    TooN::Matrix<3> homography = TooN::Identity;  // target-image pixels to frame pixels
    int match_count = 0;
    std::shared_ptr<TargetImage> target;
  };

  PlanarObjectFinder();

  // Reads a descriptor file and registers the target under the id, inactive. Throws
  // std::runtime_error when the stream cannot be read.
  void add_target(const std::string& id, std::istream& in);
  // Throws std::invalid_argument "invalid target_id" for an unknown id.
  std::shared_ptr<TargetImage> get_target(const std::string& id) const;
  void activate_target(const std::string& id);
  void deactivate_target(const std::string& id);
  void remove_target(const std::string& id);
  bool is_target_active(const std::string& id) const;

  // Hands a frame over for searching and returns at once.
  void scan(const std::shared_ptr<SIFT::Pyramid>& frame, const vision::CameraModel& camera,
            bool device_moving);
  // The detections found since the last call; empty when none.
  std::optional<std::vector<Detection>> take_detections();
  void clear_detections();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace slam
