/*
 * Carries a key frame's measurements through a 2-D template warp into a lost frame and solves that
 * frame's pose. Each measurement is moved to level-4 coordinates, warped about the level-4 centre,
 * scaled back to level-0 pixels and kept only if it lands inside the image. Each kept pixel is
 * then paired with its map point's position for EPnP.
 */
#include "sdk/mapping/relocalization_pose.h"

#include <cmath>
#include <vector>

#include "sdk/mapping/keyframe.h"
#include "sdk/mapping/map.h"
#include "sdk/vision/epnp.h"
#include "sdk/vision/pyramid.h"

namespace slam {

namespace {

// Templates are built from the coarsest level; one of its pixels covers 16 x 16 of level 0.
constexpr int kTemplateLevel = 4;
constexpr int kMinPoints = 4;

}  // namespace

std::optional<TooN::SE3<double>> estimate_relocalization_pose(const TooN::Matrix<2>& rotation,
                                                              const TooN::Vector<2>& translation,
                                                              const KeyFrame& keyframe) {
  if (!keyframe.pyramid || keyframe.map == nullptr) return std::nullopt;
  const vision::Image<unsigned char>& coarse = keyframe.pyramid->levels[kTemplateLevel].image;
  const TooN::Vector<2> centre = TooN::makeVector(coarse.width / 2, coarse.height / 2);
  const double scale_to_level0 = 1 << kTemplateLevel;
  // Maps level-4 pixel centres to level 0: with a scale of 16 the offset is 7.5, the centre of
  // level-0 pixels 0 to 15.
  const double offset_to_level0 = (scale_to_level0 - 1) / 2;
  const double width = keyframe.camera.width, height = keyframe.camera.height;

  std::vector<TooN::Vector<2>> image_points;
  std::vector<TooN::Vector<3>> world_points;
  for (const Measurement& m : keyframe.measurements) {
    const MapPoint* point = keyframe.map->point_by_id(m.map_point_id);
    if (point == nullptr) continue;  // removed since the key frame measured it
    const double to_coarse = std::ldexp(1.0, m.level() - kTemplateLevel);
    const TooN::Vector<2> p =
        TooN::makeVector((m.x + 0.5) * to_coarse - 0.5, (m.y + 0.5) * to_coarse - 0.5);
    const TooN::Vector<2> q = rotation * (p - centre) + centre + translation;
    const double u = scale_to_level0 * q[0] + offset_to_level0;
    const double v = scale_to_level0 * q[1] + offset_to_level0;
    // Written so that NaN fails.
    if (!(u >= 0 && u <= width - 1 && v >= 0 && v <= height - 1)) continue;
    image_points.push_back(TooN::makeVector(u, v));
    world_points.push_back(point->position);
  }
  if (static_cast<int>(image_points.size()) < kMinPoints) return std::nullopt;
  TooN::SE3<double> pose;
  const double error = vision::solve_epnp(world_points, image_points, keyframe.camera, pose);
  // A non-finite error is taken as EPnP finding no pose.
  if (!std::isfinite(error)) return std::nullopt;
  return pose;
}

}  // namespace slam
