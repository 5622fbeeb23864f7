// The camera pose of a lost frame from a template match: the 2-D rotation and shift that
// align the frame's key-frame template with a key frame's carry that key frame's
// measurements into the frame, and EPnP solves the pose from their map points. Pure
// function of the key frame and its map, caller's thread. Poses are world to camera.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <optional>

namespace slam {

class KeyFrame;

// The warp maps a position p of the key frame's level-4 image to R (p - c) + c + t of the
// frame's, c = (w4 div 2, h4 div 2) the level-4 centre, t in level-4 pixels. Measurements of
// points the map no longer holds are skipped. Empty when fewer than 4 carried measurements
// land inside the frame, when the key frame has no pyramid or map, or when EPnP finds no
// pose.
std::optional<TooN::SE3<double>> estimate_relocalization_pose(const TooN::Matrix<2>& rotation,
                                                              const TooN::Vector<2>& translation,
                                                              const KeyFrame& keyframe);

}  // namespace slam
