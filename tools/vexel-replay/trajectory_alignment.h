// Similarity alignment of an estimated trajectory onto ground truth (least squares over
// scale, rotation and translation, closed form by singular value decomposition), and the RMS
// distance left after it. A monocular map has its own origin, orientation and scale, so only
// the error after this alignment says how well the shape of the path was recovered.
#pragma once

#include <TooN/TooN.h>
#include <TooN/so3.h>

#include <optional>
#include <string>
#include <vector>

namespace replay {

struct Similarity {
  double scale = 1;
  TooN::SO3<double> rotation;
  TooN::Vector<3> translation = TooN::Zeros;
  TooN::Vector<3> apply(const TooN::Vector<3>& p) const {
    return scale * (rotation * p) + translation;
  }
};

// The similarity taking estimated[i] closest to truth[i] (same lengths). None when there
// are fewer than three pairs or the estimated (or true) points all lie in one spot. Points on
// a line leave the rotation about that line open; one of the equally close fits is given.
std::optional<Similarity> align_similarity(const std::vector<TooN::Vector<3>>& estimated,
                                           const std::vector<TooN::Vector<3>>& truth);

// One line of seven numbers: scale, rotation vector (3), translation (3), with a line end. A
// run that saves a map keeps its alignment this way, so a later run in the loaded map can be
// measured in the same frame without fitting a new one.
std::string format_similarity(const Similarity& s);
// The inverse of format_similarity; std::invalid_argument for any other text, a scale that
// is not positive or a number that is not finite.
Similarity parse_similarity(const std::string& text);

// sqrt(mean |truth[i] - s(estimated[i])|^2).
double rms_error(const Similarity& s, const std::vector<TooN::Vector<3>>& estimated,
                 const std::vector<TooN::Vector<3>>& truth);

}  // namespace replay
