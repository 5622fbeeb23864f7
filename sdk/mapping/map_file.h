// The map file: a map as one corvane::thrift::Map struct in the Thrift binary protocol, with
// the key-frame images as grey JPEGs, and the reader that rebuilds, culls and indexes a map
// from such bytes. Files come from users and the web service, so the reader refuses anything
// malformed with an empty result and never trusts a count, length, id or type code it reads.
// Caller's thread; poses are world to camera.
#pragma once

#include <TooN/se3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/mapping/map_file_types.h"

namespace slam {

class KeyFrame;
class Map;

// Replaces out with the serialised map under the given name. The map itself is not changed:
// outlier measurements and weak points are dropped from a copy, since the map handed in is
// usually a published snapshot that other threads read.
void save_map_to_thrift(const std::shared_ptr<Map>& map, const std::string& name,
                        std::vector<std::uint8_t>& out);

// One key frame, its level-0 image encoded as a grey JPEG of quality 75.
void keyframe_to_thrift_camera(corvane::thrift::Camera& out, const KeyFrame& keyframe);

// The map in data[0, size), culled, with key-frame pyramids and templates rebuilt and indexed
// by its relocaliser; empty when the bytes are not a readable map. Never throws.
std::shared_ptr<Map> load_map_from_thrift(const std::uint8_t* data, int size);

// As load_map_from_thrift, with the reason for a refusal in error.
std::shared_ptr<Map> load_map_from_thrift(const std::uint8_t* data, int size, std::string& error);

// Adds the point under the file's id; throws std::invalid_argument for an id outside
// 0..65535 or in use, or a position or normal that is not finite (or a zero normal).
void thrift_point_to_map(const corvane::thrift::Point& point, const std::shared_ptr<Map>& map);

// The pose of a translation and rotation vector (Rodrigues' formula, with series for small
// angles). Throws std::invalid_argument when the vector's length is not finite.
TooN::SE3<double> thrift_se3_to_pose(const corvane::thrift::SE3& se3);
corvane::thrift::SE3 pose_to_thrift_se3(const TooN::SE3<double>& pose);

// Decodes the camera's JPEG into a new pyramid for the key frame and rebuilds its
// relocalisation template. Throws on a stream that is not a grey JPEG of the stated size.
void thrift_camera_to_pyramid(const corvane::thrift::Camera& camera, KeyFrame& keyframe);

}  // namespace slam
