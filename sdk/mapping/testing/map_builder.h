// Small synthetic maps for tests and benchmarks: a pinhole camera, poses that look at a
// target, key frames without images, and measurements placed where the points project.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstdint>
#include <memory>

#include "sdk/core/camera_model.h"
#include "sdk/mapping/map.h"

namespace slam::testing {

// 640 x 480, focal 500 px, principal point at the centre, no distortion.
vision::CameraModel test_camera();

// World-to-camera pose of a camera at centre_world looking at target_world, image rows
// pointing as close to world -y as the view allows.
TooN::SE3<double> look_at(const TooN::Vector<3>& centre_world, const TooN::Vector<3>& target_world);

// A key frame of test_camera() with the pyramid given (none by default), gravity world -y
// seen from the pose.
KeyFrame make_keyframe(const TooN::SE3<double>& pose_world_to_camera,
                       std::shared_ptr<SIFT::Pyramid> pyramid = nullptr);

// Adds a measurement of the point to the key frame at its projection (level-0 pixels scaled
// to the level; at (0, 0) for a point that is not live); returns add_measurement's result.
int measure(Map& map, int keyframe_id, int point_id, int level = 0);

// keyframe_count key frames on a ring of radius 3 around the origin, all looking at it, and
// point_count points in the unit cube around the origin, each measured in views_per_point
// successive key frames. Deterministic for a seed.
void build_ring_map(Map& map, int keyframe_count, int point_count, int views_per_point,
                    std::uint32_t seed);

}  // namespace slam::testing
