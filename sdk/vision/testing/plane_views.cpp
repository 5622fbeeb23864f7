/*
 * Renders synthetic views of textured planes for vision tests and gives the exact homography
 * between two such views. A TexturedPlane holds a world origin, unit in-plane axes, a texel size
 * and a square texture. render_plane intersects each pixel sample's ray with the plane and samples
 * the texture at the hit point through PlaneTexture. render_plane_pyramid feeds such a rendering
 * to a SIFT::Pyramid, and plane_homography gives the map that two renderings should obey.
 */
#include "sdk/vision/testing/plane_views.h"

#include <cmath>
#include <utility>

#include "sdk/vision/pyramid.h"
#include "sdk/vision/testing/textured_image.h"

namespace vision {
namespace testing {

TexturedPlane::TexturedPlane(const TooN::Vector<3>& origin, const TooN::Vector<3>& axis_u,
                             const TooN::Vector<3>& axis_v, std::uint32_t seed)
    : origin_world(origin),
      axis_u_world(TooN::unit(axis_u)),
      axis_v_world(TooN::unit(axis_v)),
      texture(render_textured_image(1024, 1024, seed)) {
  // Brings the texel count to texture_size squared, whatever size the rendered image came back
  // with.
  texture.resize(static_cast<std::size_t>(texture_size) * texture_size);
}

TexturedPlane::TexturedPlane(const TooN::Vector<3>& origin, const TooN::Vector<3>& axis_u,
                             const TooN::Vector<3>& axis_v, double texel_size_m,
                             std::vector<unsigned char> texels, int size)
    : origin_world(origin),
      axis_u_world(TooN::unit(axis_u)),
      axis_v_world(TooN::unit(axis_v)),
      texel_m(texel_size_m),
      texture_size(size),
      texture(std::move(texels)) {
  // Pads or cuts the given texels to size squared.
  texture.resize(static_cast<std::size_t>(texture_size) * texture_size);
}

TooN::Vector<3> TexturedPlane::normal_world() const {
  // The right-handed normal u x v; for floor_plane's x and z axes it is (0, -1, 0).
  return TooN::unit(axis_u_world ^ axis_v_world);
}

PlaneRays::PlaneRays(const TexturedPlane& plane) : inv_texel(1.0 / plane.texel_m) {
  const TooN::Vector<3> n = plane.normal_world();
  for (int i = 0; i < 3; ++i) {
    origin[i] = plane.origin_world[i];
    axis_u[i] = plane.axis_u_world[i];
    axis_v[i] = plane.axis_v_world[i];
    normal[i] = n[i];
  }
}

CameraModel plane_test_camera() {
  return CameraModel::from_intrinsics(640, 480, 500, 500, 319.5, 239.5, 0);
}

TexturedPlane tilted_plane(std::uint32_t seed) {
  return TexturedPlane(TooN::makeVector(-2, -2, 2), TooN::makeVector(1, 0, 0),
                       TooN::makeVector(0, 0.94, 0.34), seed);
}

TexturedPlane floor_plane(std::uint32_t seed, double extent_m, unsigned char beyond) {
  const int size = 1024;
  const double texel = extent_m / size;
  // Example: an extent of 10 m gives a texel of 10 / 1024 ≈ 9.77 mm and a corner of about -4.995
  // m, so the texels span -5 m to 5 m, centred on the world origin.
  const double corner = -extent_m / 2 + texel / 2;  // the first texel's centre
  TexturedPlane floor(TooN::makeVector(corner, 0.0, corner), TooN::makeVector(1, 0, 0),
                      TooN::makeVector(0, 0, 1), texel, render_textured_image(size, size, seed),
                      size);
  floor.repeat = false;
  floor.beyond = beyond;
  return floor;
}

void render_plane(const TexturedPlane& plane, const CameraModel& camera,
                  const TooN::SE3<double>& pose_world_to_camera,
                  const ImageSlice<unsigned char>& out, bool supersample) {
  const TooN::SE3<double> camera_to_world = pose_world_to_camera.inverse();
  const TooN::Matrix<3> r = camera_to_world.get_rotation().get_matrix();
  const TooN::Vector<3> centre = camera_to_world.get_translation();
  const TooN::Vector<3> normal = plane.normal_world();
  const TooN::Vector<3> from_origin = centre - plane.origin_world;
  // The plane is normal . (X - origin) = 0 and the ray is X = centre + t R ray, so t = -(normal .
  // from_origin) / (normal . R ray), which is offset / along.
  const double offset = -(normal * from_origin);
  const double inv_texel = 1.0 / plane.texel_m;
  // Plain arithmetic per sample: the rendering dominates the tests' time under sanitizers.
  const TooN::Vector<3> nr = normal * r;  // normal . (R ray) = (R^T normal) . ray
  const TooN::Vector<3> ur = plane.axis_u_world * r, vr = plane.axis_v_world * r;
  // The hit point's texel coordinates are (from_origin + t R ray) . axis / texel; u0 and v0 hold
  // the part that stays fixed, and each sample adds its t term.
  const double u0 = (from_origin * plane.axis_u_world) * inv_texel;
  const double v0 = (from_origin * plane.axis_v_world) * inv_texel;
  const PlaneTexture texture(plane);
  const int samples = supersample ? 4 : 1;
  // With supersampling the four samples sit at (±0.25, ±0.25) around the pixel: bit 0 of s picks
  // x, bit 1 picks y, and the mean of the four is rounded.
  const double spread = supersample ? 0.5 : 0;
  for (int y = 0; y < out.height; ++y) {
    unsigned char* row = out.row(y);
    for (int x = 0; x < out.width; ++x) {
      double sum = 0;
      for (int s = 0; s < samples; ++s) {
        const double px = x + spread * ((s & 1) - 0.5), py = y + spread * ((s >> 1) - 0.5);
        double rx = (px - camera.cx) * camera.inv_fx, ry = (py - camera.cy) * camera.inv_fy;
        // A camera with nonzero omega unprojects through its model. Only the first two components
        // are used, with the third taken as 1, as in the pinhole sums below.
        if (camera.omega != 0) {
          const TooN::Vector<3> ray = camera.unproject(TooN::makeVector(px, py));
          rx = ray[0];
          ry = ray[1];
        }
        const double along = nr[0] * rx + nr[1] * ry + nr[2];
        // An along of 0 means the ray runs parallel to the plane; -1 sends it to the beyond value,
        // like a hit behind the camera or a NaN t.
        const double t = along != 0 ? offset / along : -1;
        if (!(t > 0)) {
          sum += plane.beyond;
          continue;
        }
        const double u = u0 + t * (ur[0] * rx + ur[1] * ry + ur[2]) * inv_texel;
        const double v = v0 + t * (vr[0] * rx + vr[1] * ry + vr[2]) * inv_texel;
        sum += texture.sample(u, v);
      }
      row[x] = static_cast<unsigned char>(std::lround(sum / samples));
    }
  }
}

std::shared_ptr<SIFT::Pyramid> render_plane_pyramid(const TexturedPlane& plane,
                                                    const CameraModel& camera,
                                                    const TooN::SE3<double>& pose_world_to_camera,
                                                    bool supersample) {
  const int width = static_cast<int>(camera.width), height = static_cast<int>(camera.height);
  Image<unsigned char> image(width, height);
  render_plane(plane, camera, pose_world_to_camera, image, supersample);
  auto pyramid = std::make_shared<SIFT::Pyramid>();
  pyramid->set_image(image);
  return pyramid;
}

TooN::Matrix<3> plane_homography(const TexturedPlane& plane, const TooN::SE3<double>& first,
                                 const TooN::SE3<double>& second) {
  // In the first camera's frame the plane is n . X = d; a point on it moves to
  // R X + t = (R + t n^T / d) X in the second.
  const TooN::SE3<double> relative = second * first.inverse();
  const TooN::Vector<3> n = first.get_rotation() * plane.normal_world();
  // d is the plane's offset along n in the first camera's frame, taken from the origin moved into
  // that frame. It must be nonzero, so the first camera's centre may not lie on the plane.
  const double d = n * (first * plane.origin_world);
  // The result maps first-camera coordinates to second-camera ones with no intrinsics applied and
  // holds only up to scale, so compare results through normalised.
  return relative.get_rotation().get_matrix() +
         relative.get_translation().as_col() * n.as_row() / d;
}

}  // namespace testing
}  // namespace vision
