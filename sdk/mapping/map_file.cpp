/*
 * Reads and writes maps in a Thrift binary format. Loading parses through CheckedMapProtocol,
 * checks every point, camera pose, intrinsics, gravity vector and measurement, and refuses a bad
 * file by throwing std::invalid_argument; load_map_from_thrift turns any exception into an error
 * string and a null map. Key frames first share one empty pyramid per image size, a private Mapper
 * culls them until their number is stable, and only the survivors' JPEGs are decoded under a pixel
 * budget before the relocaliser indexes the map. Saving works on a copy with bad points removed,
 * writes inlier measurements and level-0 images as greyscale JPEG, and serialises into a memory
 * buffer.
 */
#include "sdk/mapping/map_file.h"

#include <TooN/so3.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>

#include "sdk/core/jpeg_codec.h"
#include "sdk/core/media_time.h"
#include "sdk/mapping/keyframe.h"
#include "sdk/mapping/map.h"
#include "sdk/mapping/map_file_protocol.h"
#include "sdk/mapping/mapper.h"
#include "sdk/mapping/relocalizer.h"
#include "sdk/vision/pyramid.h"

namespace slam {

namespace thrift = corvane::thrift;

namespace {

constexpr int kJpegQuality = 75;
constexpr int kGreyColourSpace = 1;
// Key-frame images outside this range are not camera frames or targets the SDK could track.
constexpr int kMinImageSide = 16;
// Together with kMinImageSide, accepted sides run from 16 to 4096 pixels.
constexpr int kMaxImageSide = 4096;
// Key frames share one empty pyramid per image size until culling is done; a file may name
// a few sizes (video frames, image targets), not one per key frame.
constexpr double kMaxPlaceholderPixels = 4.0 * kMaxImageSide * kMaxImageSide;
// Level-0 pixels of all the key frames kept after culling: room for 200 key frames of
// 1280x720, while a small file of tiny JPEGs claiming large images cannot claim gigabytes.
constexpr double kMaxDecodedPixels = double(1 << 28);

thrift::Vector3 to_thrift(const TooN::Vector<3>& v) {
  thrift::Vector3 out;
  out.x = v[0];
  out.y = v[1];
  out.z = v[2];
  return out;
}

thrift::Vector2 to_thrift(double x, double y) {
  thrift::Vector2 out;
  out.x = x;
  out.y = y;
  return out;
}

TooN::Vector<3> from_thrift(const thrift::Vector3& v) {
  return TooN::makeVector(v.x, v.y, v.z);
}

bool is_finite(const TooN::Vector<3>& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// All nine rotation entries are checked row by row, then the translation.
bool is_finite(const TooN::SE3<double>& pose) {
  const TooN::Matrix<3>& r = pose.get_rotation().get_matrix();
  for (int i = 0; i < 3; ++i) {
    if (!is_finite(TooN::Vector<3>(r[i]))) return false;
  }
  return is_finite(pose.get_translation());
}

// Every refusal is a std::invalid_argument, which load_map_from_thrift reports through its error
// string.
[[noreturn]] void refuse(const std::string& what) {
  throw std::invalid_argument(what);
}

// An image side given as a double, checked before it becomes an integer.
int image_side(double value, const char* what) {
  // The negated test also refuses NaN. Values below 4097 truncate to at most 4096; for example,
  // 16.9 becomes 16.
  if (!(value >= kMinImageSide && value < kMaxImageSide + 1)) {
    refuse(std::string("camera ") + what + " outside " + std::to_string(kMinImageSide) + ".." +
           std::to_string(kMaxImageSide));
  }
  return static_cast<int>(value);
}

vision::CameraModel checked_camera_model(const thrift::Camera& camera) {
  const thrift::CameraModel& model = camera.camera_model;
  const int width = image_side(model.image_size.x, "width");
  const int height = image_side(model.image_size.y, "height");
  // Measurements are checked against the stored image's size, so the camera must describe the same
  // size.
  if (width != camera.level0_image.w || height != camera.level0_image.h) {
    refuse("camera size differs from its image's");
  }
  // A NaN fails the > 0 tests and is refused along with zero and negative values.
  if (!(model.focal_adj.x > 0 && model.focal_adj.y > 0 && std::isfinite(model.focal_adj.x) &&
        std::isfinite(model.focal_adj.y))) {
    refuse("camera focal length not positive");
  }
  if (!std::isfinite(model.projection_center.x) || !std::isfinite(model.projection_center.y)) {
    refuse("camera principal point not finite");
  }
  return vision::CameraModel::from_intrinsics(width, height, model.focal_adj.x, model.focal_adj.y,
                                              model.projection_center.x, model.projection_center.y,
                                              0);
}

// Adds the camera's measurements of loaded points; a level or position that no image of the
// key frame holds refuses the file, an unknown point or a second measurement of one point is
// dropped.
void add_measurements(const thrift::Camera& camera, Map& map, KeyFrame& keyframe) {
  for (const thrift::Measurement& m : camera.measurements) {
    const thrift::DetectedCorner& c = m.image_position;
    if (c.level < 0 || c.level >= SIFT::Pyramid::kLevelCount) refuse("measurement level");
    // Each level halves the sides. Example: a 640-wide image is 160 wide at level 2.
    const int width = camera.level0_image.w >> c.level;
    const int height = camera.level0_image.h >> c.level;
    if (!(c.x >= 0 && c.x < width && c.y >= 0 && c.y < height)) {
      refuse("measurement outside its image");
    }
    // Checked again as stored: a double just below the edge may round up to it as a float.
    SIFT::DetectedCorner corner;
    corner.x = static_cast<float>(c.x);
    corner.y = static_cast<float>(c.y);
    corner.level = c.level;
    if (!(corner.x < width && corner.y < height)) refuse("measurement outside its image");
    // Checked on the full 32 bits: cut to 16 first, a stray id could name another point.
    if (m.map_point_id < 0 || m.map_point_id > Map::kMaxPointId) continue;
    // Measurements of points that the file does not define are skipped, not refused.
    if (map.point_by_id(m.map_point_id) == nullptr) continue;
    keyframe.add_measurement(Measurement(corner, static_cast<std::uint16_t>(m.map_point_id)));
  }
}

// Removes key frames as the mapper would until their number stays the same. The mapper
// neither publishes nor starts a thread, and leaves the map to the caller when it goes.
void cull_until_stable(const std::shared_ptr<Map>& map) {
  Mapper mapper;
  mapper.set_map(map, false, false);
  std::size_t before = 0;
  // Each pass removes key frames or ends the loop, so the loop stops once culling has nothing more
  // to remove.
  do {
    before = map->keyframes.size();
    mapper.cull_keyframes(false);
  } while (map->keyframes.size() != before);
}

std::shared_ptr<Map> read_map(const std::uint8_t* data, int size) {
  if (data == nullptr || size <= 0) refuse("no data");
  thrift::Map file;
  {
    // The scope ends the protocol as soon as the file has been parsed.
    CheckedMapProtocol protocol(data, static_cast<std::uint32_t>(size));
    file.read(&protocol);
  }
  if (file.cameras.empty()) refuse("no cameras");

  auto map = std::make_shared<Map>();
  map->points.reserve(file.points.size());
  // Points are added before the cameras so that add_measurements can find the points they name.
  for (const thrift::Point& p : file.points) thrift_point_to_map(p, map);

  std::map<std::pair<int, int>, std::shared_ptr<SIFT::Pyramid>> placeholders;
  double placeholder_pixels = 0;
  // One timestamp is shared by all loaded key frames.
  const double now = current_media_time();
  map->keyframes.reserve(file.cameras.size());
  for (const thrift::Camera& camera : file.cameras) {
    const TooN::SE3<double> pose = thrift_se3_to_pose(camera.transform);
    if (!is_finite(pose)) refuse("camera pose not finite");
    const vision::CameraModel model = checked_camera_model(camera);
    const TooN::Vector<3> gravity = from_thrift(camera.gravity_acceleration);
    if (!is_finite(gravity) || gravity * gravity == 0) refuse("camera gravity not finite or zero");

    std::shared_ptr<SIFT::Pyramid>& placeholder =
        placeholders[{camera.level0_image.w, camera.level0_image.h}];
    if (!placeholder) {
      // Pixels are counted only when a size is first seen. Example: four distinct 4096x4096 sizes
      // reach the limit exactly, and a fifth size is refused.
      placeholder_pixels += double(camera.level0_image.w) * camera.level0_image.h;
      if (placeholder_pixels > kMaxPlaceholderPixels) refuse("too many image sizes");
      placeholder = std::make_shared<SIFT::Pyramid>();
      placeholder->allocate_levels(camera.level0_image.w, camera.level0_image.h);
    }
    // Built without a pyramid, so that no template is made from the empty placeholder.
    KeyFrame keyframe(pose, model, nullptr, camera.fixed, gravity, now);
    keyframe.pyramid = placeholder;
    keyframe.is_virtual = camera.__isset.is_virtual && camera.is_virtual;
    // A fresh map hands out key-frame ids 0, 1, 2 in order, so each id equals its camera's
    // position in file.cameras; culling keeps ids, which lets the loops below index the file by
    // id.
    KeyFrame& added = map->keyframe_by_id(map->add_keyframe(keyframe));
    add_measurements(camera, *map, added);
    // Run after the measurements are in, so the warps cover them.
    added.update_patch_warps();
  }

  const TooN::SE3<double> plane_pose = thrift_se3_to_pose(file.base_reference_frame);
  if (!is_finite(plane_pose)) refuse("main plane pose not finite");
  map->saved_main_plane_pose = plane_pose;

  // Culling runs before any decoding, so removed key frames never cost a JPEG decode.
  cull_until_stable(map);
  // Only the lookup's references go here; key frames keep theirs until set_pyramid replaces them.
  placeholders.clear();
  double decoded_pixels = 0;
  for (const KeyFrame& keyframe : map->keyframes) {
    const thrift::Image& image = file.cameras[keyframe.id].level0_image;
    decoded_pixels += double(image.w) * image.h;
  }
  // Example: 200 key frames of 1280x720 are 184,320,000 pixels, under the 268,435,456 allowed.
  if (decoded_pixels > kMaxDecodedPixels) refuse("key-frame images of too many pixels");
  for (KeyFrame& keyframe : map->keyframes) {
    thrift_camera_to_pyramid(file.cameras[keyframe.id], keyframe);
  }
  // Indexing waits until every kept key frame has its decoded images.
  map->relocalizer->add_map(*map);
  // Whatever loading and culling did to the revision, a loaded map starts at 1.
  map->revision = 1;
  return map;
}

}  // namespace

thrift::SE3 pose_to_thrift_se3(const TooN::SE3<double>& pose) {
  const TooN::Vector<3> t = pose.get_translation();
  // The rotation is stored as its logarithm, a rotation vector; the translation is stored as it
  // is.
  const TooN::Vector<3> w = pose.get_rotation().ln();
  thrift::SE3 out;
  out.x = t[0];
  out.y = t[1];
  out.z = t[2];
  out.r1 = w[0];
  out.r2 = w[1];
  out.r3 = w[2];
  return out;
}

TooN::SE3<double> thrift_se3_to_pose(const thrift::SE3& se3) {
  const TooN::Vector<3> w = TooN::makeVector(se3.r1, se3.r2, se3.r3);
  // The squared angle of the rotation vector feeds the Rodrigues formula R = I + a[w]x + b[w]x^2
  // with a = sin(theta)/theta and b = (1 - cos(theta))/theta^2.
  const double theta_sq = w * w;
  // TooN's rotation would assert on the NaN matrix of a vector whose length overflows.
  if (!std::isfinite(theta_sq)) throw std::invalid_argument("rotation vector not finite");
  double a, b;
  // For tiny angles both quotients approach 0/0, so Taylor series stand in: first order below
  // 1e-8, second order up to 1e-6. A zero vector gives a = 1, b = 0.5 and the identity matrix.
  if (theta_sq < 1e-8) {
    a = 1 - theta_sq / 6;
    b = 0.5;
  } else if (theta_sq < 1e-6) {
    a = 1 - (theta_sq / 6) * (1 - theta_sq / 20);
    b = 0.5 - theta_sq / 24;
  } else {
    const double theta = std::sqrt(theta_sq);
    a = std::sin(theta) / theta;
    b = (1 - std::cos(theta)) / theta_sq;
  }
  // The skew-symmetric matrix with cross * v equal to w x v.
  TooN::Matrix<3> cross = TooN::Zeros;
  cross(0, 1) = -w[2];
  cross(0, 2) = w[1];
  cross(1, 0) = w[2];
  cross(1, 2) = -w[0];
  cross(2, 0) = -w[1];
  cross(2, 1) = w[0];
  TooN::Matrix<3> r = TooN::Identity;
  r += a * cross + b * (cross * cross);
  return TooN::SE3<double>(TooN::SO3<double>(r), TooN::makeVector(se3.x, se3.y, se3.z));
}

void keyframe_to_thrift_camera(thrift::Camera& out, const KeyFrame& keyframe) {
  if (!keyframe.pyramid) throw std::invalid_argument("key frame without an image");
  const vision::Image<unsigned char>& image = keyframe.pyramid->levels[0].image;
  out.id = 0;
  out.transform = pose_to_thrift_se3(keyframe.pose);
  out.camera_model.image_size = to_thrift(keyframe.camera.width, keyframe.camera.height);
  out.camera_model.focal_adj = to_thrift(keyframe.camera.fx, keyframe.camera.fy);
  out.camera_model.projection_center = to_thrift(keyframe.camera.cx, keyframe.camera.cy);
  out.camera_model.distortion_model.clear();
  out.measurements.clear();
  out.measurements.reserve(keyframe.measurements.size());
  for (const Measurement& m : keyframe.measurements) {
    // Outliers are not written, so a reloaded key frame holds inlier measurements only.
    if (m.is_outlier()) continue;
    thrift::Measurement tm;
    tm.map_point_id = m.map_point_id;
    tm.image_position.x = m.x;
    tm.image_position.y = m.y;
    tm.image_position.level = m.level();
    out.measurements.push_back(tm);
  }
  unsigned int jpeg_size = 0;
  std::unique_ptr<unsigned char[]> jpeg(vision::encode_jpeg(
      image.width, image.height, image.data, &jpeg_size, kJpegQuality, kGreyColourSpace, false));
  out.level0_image.w = image.width;
  out.level0_image.h = image.height;
  out.level0_image.size = static_cast<std::int32_t>(jpeg_size);
  out.level0_image.jpeg = true;
  // The encoded bytes are copied, so the file does not depend on the encoder's buffer after it is
  // freed.
  out.level0_image.data.assign(reinterpret_cast<const std::int8_t*>(jpeg.get()),
                               reinterpret_cast<const std::int8_t*>(jpeg.get()) + jpeg_size);
  out.fixed = keyframe.fixed;
  out.gravity_acceleration = to_thrift(keyframe.gravity_acceleration);
  out.is_virtual = keyframe.is_virtual;
}

void save_map_to_thrift(const std::shared_ptr<Map>& map, const std::string& name,
                        std::vector<std::uint8_t>& out) {
  if (!map) throw std::invalid_argument("save_map_to_thrift: no map");
  // remove_bad_points edits the copy, leaving the caller's map as it was.
  Map copy(*map);
  copy.remove_bad_points();

  thrift::Map file;
  file.id = name;
  file.points.reserve(copy.points.size());
  for (const MapPoint& p : copy.points) {
    if (p.deleted) continue;
    thrift::Point point;
    point.id = p.id;
    point.position = to_thrift(p.position);
    if (p.normal) point.__set_normal(to_thrift(*p.normal));
    file.points.push_back(std::move(point));
  }
  // Cameras are written in key-frame position order; their ids are not stored, so loading
  // renumbers key frames by that order while point ids are kept.
  file.cameras.resize(copy.keyframes.size());
  for (std::size_t i = 0; i < copy.keyframes.size(); ++i) {
    keyframe_to_thrift_camera(file.cameras[i], copy.keyframes[i]);
  }
  file.has_unadjusted_keyframes = false;
  file.base_reference_frame =
      pose_to_thrift_se3(copy.main_plane_pose().value_or(copy.saved_main_plane_pose));

  using apache::thrift::transport::TMemoryBuffer;
  // The first argument is the largest message size the transport allows, set to the int maximum so
  // a large map can be written.
  auto config = std::make_shared<apache::thrift::TConfiguration>(std::numeric_limits<int>::max());
  auto buffer = std::make_shared<TMemoryBuffer>(1024, config);
  apache::thrift::protocol::TBinaryProtocolT<TMemoryBuffer> protocol(buffer);
  file.write(&protocol);
  std::uint8_t* bytes = nullptr;
  std::uint32_t size = 0;
  // getBuffer points into the buffer's own storage, so the bytes are copied out while the buffer
  // is still alive.
  buffer->getBuffer(&bytes, &size);
  out.assign(bytes, bytes + size);
}

void thrift_point_to_map(const thrift::Point& point, const std::shared_ptr<Map>& map) {
  if (point.id < 0 || point.id > Map::kMaxPointId) refuse("point id outside 0..65535");
  const TooN::Vector<3> position = from_thrift(point.position);
  if (!is_finite(position)) refuse("point position not finite");
  MapPoint added(position);
  if (point.__isset.normal) {
    const TooN::Vector<3> normal = from_thrift(point.normal);
    if (!is_finite(normal) || normal * normal == 0) refuse("point normal not finite or zero");
    added.normal = normal;
  }
  // Checked here so a repeated id is reported as a file error with its own message.
  if (map->point_by_id(point.id) != nullptr) refuse("point id used twice");
  map->add_point(added, point.id);
}

void thrift_camera_to_pyramid(const thrift::Camera& camera, KeyFrame& keyframe) {
  const thrift::Image& image = camera.level0_image;
  // decode_jpeg takes an int length, so larger data is refused first.
  if (image.data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw std::invalid_argument("key-frame image too large");
  }
  // The decoded pixels are released with std::free.
  std::unique_ptr<unsigned char, decltype(&std::free)> pixels(
      vision::decode_jpeg(image.w, image.h,
                          reinterpret_cast<const unsigned char*>(image.data.data()),
                          static_cast<int>(image.data.size())),
      &std::free);
  auto pyramid = std::make_shared<SIFT::Pyramid>();
  pyramid->allocate_levels(image.w, image.h);
  pyramid->set_image_gray(pixels.get(), image.w, image.h);
  // Replaces the shared placeholder with this key frame's own pyramid.
  keyframe.set_pyramid(pyramid);
}

std::shared_ptr<Map> load_map_from_thrift(const std::uint8_t* data, int size, std::string& error) {
  // Every exception from parsing, checking or allocation ends here, so callers get a null map and
  // a message instead of an exception.
  try {
    return read_map(data, size);
  } catch (const std::exception& e) {
    // Thrift's transport and protocol errors, bad_alloc and length_error included.
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  return nullptr;
}

std::shared_ptr<Map> load_map_from_thrift(const std::uint8_t* data, int size) {
  std::string error;
  // For callers that need no message; the error text is discarded.
  return load_map_from_thrift(data, size, error);
}

}  // namespace slam
