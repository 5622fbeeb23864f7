// Views of one textured plane for tracking and initialisation tests and benchmarks: the plane
// rendered through a camera model at a world-to-camera pose, the exact normalised homography
// between two views, and the pixel where a plane point appears. Deterministic; units are
// metres; the texture repeats over the plane.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/core/camera_model.h"
#include "sdk/core/image.h"

namespace SIFT {
class Pyramid;
}

namespace vision {
namespace testing {

struct TexturedPlane {
  TooN::Vector<3> origin_world = TooN::makeVector(0, 0, 2);
  TooN::Vector<3> axis_u_world = TooN::makeVector(1, 0, 0);  // unit, along texture columns
  TooN::Vector<3> axis_v_world = TooN::makeVector(0, 1, 0);  // unit, along texture rows
  double texel_m = 0.004;                                    // size of one texel on the plane
  int texture_size = 1024;
  std::vector<unsigned char> texture;  // texture_size^2 grey texels

  // The plane through origin spanned by the two axes, with a corner-rich texture from seed.
  TexturedPlane(const TooN::Vector<3>& origin, const TooN::Vector<3>& axis_u,
                const TooN::Vector<3>& axis_v, std::uint32_t seed);

  TooN::Vector<3> normal_world() const;
};

// 640 x 480, focal length 500 pixels, principal point at the centre, no distortion.
CameraModel plane_test_camera();

// A plane 2 m ahead of the identity pose, its far side tilted away like a floor seen at an
// angle, texture from seed.
TexturedPlane tilted_plane(std::uint32_t seed);

// The plane seen from the pose (2 x 2 samples per pixel; black where the ray misses it).
void render_plane(const TexturedPlane& plane, const CameraModel& camera,
                  const TooN::SE3<double>& pose_world_to_camera,
                  const ImageSlice<unsigned char>& out);

// The same into a new pyramid of the camera's size.
std::shared_ptr<SIFT::Pyramid> render_plane_pyramid(const TexturedPlane& plane,
                                                    const CameraModel& camera,
                                                    const TooN::SE3<double>& pose_world_to_camera);

// The homography taking normalised points of the first view to those of the second for
// points on the plane.
TooN::Matrix<3> plane_homography(const TexturedPlane& plane, const TooN::SE3<double>& first,
                                 const TooN::SE3<double>& second);

}  // namespace testing
}  // namespace vision
