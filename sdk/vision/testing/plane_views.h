// Views of one textured plane for the tests and benchmarks of every layer: the plane rendered
// through a camera model at a world-to-camera pose, the exact normalised homography between two
// views, and the ray and texture look-ups that scenes of several planes are drawn with.
// Deterministic; units are metres; texture coordinates are in texels, texel centres at
// integers.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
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
  // Off the texture square the texture repeats; with repeat false a sample there reads as
  // `beyond`, the grey that a ray missing the plane sees either way.
  bool repeat = true;
  unsigned char beyond = 0;

  // The plane through origin spanned by the two axes, with a corner-rich texture from seed.
  TexturedPlane(const TooN::Vector<3>& origin, const TooN::Vector<3>& axis_u,
                const TooN::Vector<3>& axis_v, std::uint32_t seed);
  // The same with the given texture of size^2 texels, each texel_m wide.
  TexturedPlane(const TooN::Vector<3>& origin, const TooN::Vector<3>& axis_u,
                const TooN::Vector<3>& axis_v, double texel_m, std::vector<unsigned char> texture,
                int size);

  TooN::Vector<3> normal_world() const;
};

// A plane's texture look-up in plain values, for loops over rays: kept in locals there and
// inlined, since under sanitizers every read through the plane and every out-parameter of a
// call costs a check, and the rendering dominates the tests' time. Valid while the plane's
// texture and settings do not change.
struct PlaneTexture {
  explicit PlaneTexture(const TexturedPlane& plane)
      : texels(plane.texture.data()),
        size(plane.texture_size),
        repeat(plane.repeat),
        beyond(plane.beyond) {}

  // The bilinear value at texture coordinates (u, v).
  __attribute__((always_inline)) double sample(double u, double v) const {
    const int n = size;
    if (repeat) {
      u -= std::floor(u / n) * n;
      v -= std::floor(v / n) * n;
    } else if (!(u >= 0 && v >= 0 && u < n - 1 && v < n - 1)) {
      return beyond;
    }
    const int x0 = std::min(static_cast<int>(u), n - 1), y0 = std::min(static_cast<int>(v), n - 1);
    const double au = u - x0, av = v - y0;
    const int x1 = x0 + 1 < n ? x0 + 1 : 0, y1 = y0 + 1 < n ? y0 + 1 : 0;
    const unsigned char* row0 = texels + static_cast<std::size_t>(y0) * n;
    const unsigned char* row1 = texels + static_cast<std::size_t>(y1) * n;
    return (1 - av) * ((1 - au) * row0[x0] + au * row0[x1]) +
           av * ((1 - au) * row1[x0] + au * row1[x1]);
  }

  const unsigned char* texels;
  int size;
  bool repeat;
  unsigned char beyond;
};

// A plane's placement in plain doubles, for loops over rays (see PlaneTexture). Valid while
// the plane's placement does not change.
struct PlaneRays {
  explicit PlaneRays(const TexturedPlane& plane);

  // Where the ray origin + t direction meets the plane, t > 0, with the texture coordinates
  // of that point; false when it meets the plane behind the origin or never.
  __attribute__((always_inline)) bool hit(const double o[3], const double d[3], double& t,
                                          double& u, double& v) const {
    const double to_plane[3] = {origin[0] - o[0], origin[1] - o[1], origin[2] - o[2]};
    t = (normal[0] * to_plane[0] + normal[1] * to_plane[1] + normal[2] * to_plane[2]) /
        (normal[0] * d[0] + normal[1] * d[1] + normal[2] * d[2]);
    if (!(t > 0 && t < HUGE_VAL)) return false;
    const double p[3] = {t * d[0] - to_plane[0], t * d[1] - to_plane[1], t * d[2] - to_plane[2]};
    u = (p[0] * axis_u[0] + p[1] * axis_u[1] + p[2] * axis_u[2]) * inv_texel;
    v = (p[0] * axis_v[0] + p[1] * axis_v[1] + p[2] * axis_v[2]) * inv_texel;
    return true;
  }

  double origin[3], axis_u[3], axis_v[3], normal[3];
  double inv_texel;
};

// 640 x 480, focal length 500 pixels, principal point at the centre, no distortion.
CameraModel plane_test_camera();

// A plane 2 m ahead of the identity pose, its far side tilted away like a floor seen at an
// angle, texture from seed.
TexturedPlane tilted_plane(std::uint32_t seed);

// A floor: the plane y = 0 (world up +y), x along the texture's columns and z along its rows,
// under one square of the texture from seed, extent_m wide and centred on the origin, with
// `beyond` around it.
TexturedPlane floor_plane(std::uint32_t seed, double extent_m, unsigned char beyond);

// The plane seen from the pose: each pixel the mean of 2 x 2 samples, or with supersample
// false the one sample at its centre; `beyond` where a ray misses the plane.
void render_plane(const TexturedPlane& plane, const CameraModel& camera,
                  const TooN::SE3<double>& pose_world_to_camera,
                  const ImageSlice<unsigned char>& out, bool supersample = true);

// The same into a new pyramid of the camera's size.
std::shared_ptr<SIFT::Pyramid> render_plane_pyramid(const TexturedPlane& plane,
                                                    const CameraModel& camera,
                                                    const TooN::SE3<double>& pose_world_to_camera,
                                                    bool supersample = true);

// The homography taking normalised points of the first view to those of the second for
// points on the plane.
TooN::Matrix<3> plane_homography(const TexturedPlane& plane, const TooN::SE3<double>& first,
                                 const TooN::SE3<double>& second);

}  // namespace testing
}  // namespace vision
