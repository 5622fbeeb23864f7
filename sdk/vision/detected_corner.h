// The record of one image corner found on a pyramid level: position in that level's own
// pixels, the level, and a score whose meaning depends on the stage that last wrote it.
#pragma once

namespace SIFT {

struct DetectedCorner {
  float x = 0;      // column in pixels of its own level
  float y = 0;      // row in pixels of its own level
  int level = 0;    // pyramid level 0-4
  float score = 0;  // 0 after detection; FAST-9 score or ranking measure after selection
};

}  // namespace SIFT
