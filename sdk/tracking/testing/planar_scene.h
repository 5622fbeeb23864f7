// A textured room corner for tracker tests and benchmarks: a wall, the plane z = 0 of the
// world (facing -z, where the cameras stand), meeting a floor, the plane y = -0.5 (world y is
// up), two vision::testing::TexturedPlane covered by one smooth random texture; rendered
// through any vision::CameraModel, and maps of points on them whose key frames hold rendered
// pyramids. The two planes give the depth that separates a camera's turn from its sideways
// move. Immutable after construction; deterministic for a seed. Units are metres, poses world
// to camera.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/core/camera_model.h"
#include "sdk/core/image.h"
#include "sdk/mapping/map.h"
#include "sdk/vision/pyramid.h"
#include "sdk/vision/testing/plane_views.h"

namespace slam::testing {

class PlanarScene {
 public:
  // The texture covers [-extent/2, extent/2]^2 of the plane and repeats outside it.
  explicit PlanarScene(std::uint32_t seed, double extent_m = 4.0, int texture_size = 1024);

  static constexpr double kFloorY = -0.5;

  // Bilinear texture samples where each pixel's ray first meets the wall or the floor; grey
  // 128 where it meets neither.
  void render(const TooN::SE3<double>& pose, const vision::CameraModel& camera,
              const vision::ImageSlice<unsigned char>& out) const;
  std::shared_ptr<SIFT::Pyramid> render_pyramid(const TooN::SE3<double>& pose,
                                                const vision::CameraModel& camera) const;

  // A map with one key frame per pose (rendered pyramid, gravity world -y) and point_count
  // points on the plane, each placed where a random key frame sees it at least 24 pixels
  // inside the image and measured (at level i mod 4 for the i-th point) in every key frame
  // that sees it at least 12 pixels inside; points carry their plane's normal.
  std::shared_ptr<Map> build_map(const std::vector<TooN::SE3<double>>& keyframe_poses,
                                 const vision::CameraModel& camera, int point_count,
                                 std::uint32_t seed) const;

  // The camera at centre_world looking at the wall (along +z), tilted down by about 19
  // degrees so that the floor fills the lower part of the image from the usual height 0.
  static TooN::SE3<double> facing_pose(const TooN::Vector<3>& centre_world);

  // Where the ray from origin along direction first meets a surface: the ray parameter and
  // the surface's normal; false when it meets none.
  bool intersect(const TooN::Vector<3>& origin, const TooN::Vector<3>& direction, double& t,
                 TooN::Vector<3>& normal) const;

 private:
  // One texture on both; the floor reads it with an offset so that it does not mirror the
  // wall.
  vision::testing::TexturedPlane wall_;
  vision::testing::TexturedPlane floor_;
};

}  // namespace slam::testing
