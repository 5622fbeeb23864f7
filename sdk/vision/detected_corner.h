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

// Pixel centres of level l sit at level-0 positions v 2^l + (2^l - 1) / 2, the centre of the
// 2^l x 2^l block of level-0 pixels that each level-l pixel averages.
inline double to_level_zero(double v, int level) {
  const double scale = static_cast<double>(1 << level);
  return v * scale + (scale - 1) / 2;
}
inline double from_level_zero(double v0, int level) {
  const double scale = static_cast<double>(1 << level);
  return (v0 - (scale - 1) / 2) / scale;
}

}  // namespace SIFT
