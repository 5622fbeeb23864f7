// Follows a few extra image corners from a reference image (a key frame's) through later
// frames by plain 8 x 8 SSD matching with a backward check, independently of any map, so that
// corners persisting between two key frames can reach the mapper. Owned and used by one
// tracker on the frame thread. Positions are pixels of a corner's own pyramid level.
#pragma once

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "sdk/core/image.h"
#include "sdk/vision/detected_corner.h"
#include "sdk/vision/pyramid.h"

namespace slam {

class SimpleCornerTracker {
 public:
  struct Track {
    SIFT::DetectedCorner reference;  // where the corner was seeded
    SIFT::DetectedCorner current;    // where it was last found
  };
  using Template = std::array<unsigned char, 64>;  // 8 x 8, row by row

  // Forward matches scoring above this are dropped.
  static constexpr int kMaxForwardSsd = 119999;

  // New reference: the levels of `pyramid` are copied, so the reference stays intact when the
  // caller refills the same pyramid object with later frames. Corners are emptied.
  void reset(const std::shared_ptr<SIFT::Pyramid>& pyramid);
  // Empties the corners and forgets the reference.
  void clear();

  // Cuts the 8 x 8 block whose top-left pixel is (trunc(x) - 4, trunc(y) - 4) from the
  // reference level and starts tracking the corner there. False, with nothing added, without
  // a reference or when the block would reach outside the level (within 4 pixels of its
  // right or bottom border, or of its left or top one).
  bool add_corner(const SIFT::DetectedCorner& corner);

  // Re-finds every corner in the frame: best SSD within +-7 pixels of its last position
  // (a best at +-8 or above kMaxForwardSsd drops it), then the found block must lead back
  // to within one pixel of the seeded position in the reference.
  void track(const SIFT::Pyramid& frame);

  // Empties and fills from `pyramid` (also the new reference): up to max_corners of its
  // max_candidates strongest corners (default thresholds, ranking filter on), each skipped
  // when its level-0 position lies in an 8-pixel cell within 16 pixels of a position of
  // `occupied_level0`, or within 8 pixels of a corner taken before it.
  void seed(const std::shared_ptr<SIFT::Pyramid>& pyramid,
            const std::vector<std::pair<double, double>>& occupied_level0, int max_corners,
            int max_candidates);

  // Seeded and current corner of each followed corner (the pairs handed to the mapper).
  const std::vector<Track>& tracks() const { return tracks_; }

  // Sum of squared differences between the template and the window of `image` whose top-left
  // pixel is (x - 4, y - 4); the caller keeps the window inside the image.
  static int ssd8x8(const Template& patch, const vision::ImageSlice<const unsigned char>& image,
                    int x, int y);

 private:
  void cut(const vision::ImageSlice<const unsigned char>& image, int x, int y, Template& out) const;
  bool has_reference_ = false;
  vision::Image<unsigned char> reference_[SIFT::Pyramid::kLevelCount];
  std::vector<Track> tracks_;
  std::vector<Template> patches_;
  std::vector<SIFT::DetectedCorner> candidates_;  // seeding's scratch list
};

}  // namespace slam
