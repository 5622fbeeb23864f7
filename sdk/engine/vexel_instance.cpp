/*
 * Holds one SDK instance's viewport and video geometry and its latest sensor samples, and feeds
 * camera frames to its analyzer. A frame is only processed after a sensor call has made the
 * instance ready. Map-side queries read the tracker's map and transform its points and key frames
 * into the main plane's frame; the plane pose is cached per map revision. Every live instance sits
 * in a registry, and one exit handler shuts down each instance's analyzer.
 */
#include "sdk/engine/vexel_instance.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/core/config_store.h"
#include "sdk/core/file_util.h"
#include "sdk/core/guarded.h"
#include "sdk/mapping/map.h"
#include "sdk/mapping/map_file.h"
#include "sdk/tracking/tracker.h"

namespace {

// Printed in place of processing when a frame comes before the sensor call this device's
// configuration needs.
const char kDeviceMotionMissing[] =
    "This device supports 'device motion' but no previous call to "
    "vexel_on_device_motion_update was made, which is required before calling "
    "vexel_on_camera_frame.";
const char kAccelerometerMissing[] =
    "No previous call to vexel_on_accelerometer_updatewas made, which is required before "
    "calling vexel_on_camera_frame.";

// Any NaN component makes the whole sample absent, so the analyzer never receives NaN.
VexelInstance::OptionalVector3f unless_nan(const TooN::Vector<3, float>& v) {
  if (std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2])) return std::nullopt;
  return v;
}

// The factor that turns a distorted normalised radius r into the undistorted one.
double undistortion_factor(const vision::CameraModel& camera, double r) {
  // A radius under 0.01, or a model with omega 0, keeps its length (factor 1); this also avoids
  // dividing by a radius near zero.
  if (r < 0.01 || camera.omega == 0) return 1.0;
  return std::tan(camera.omega * r) * camera.inv_two_tan_half_omega / r;
}

// Element (row, col) goes to col * 4 + row. The zero-initialised bottom row plus m[15] = 1 gives
// the row 0 0 0 1.
vexel_matrix_4 to_matrix(const TooN::SE3<double>& pose) {
  vexel_matrix_4 out{};
  const TooN::Matrix<3>& r = pose.get_rotation().get_matrix();
  const TooN::Vector<3>& t = pose.get_translation();
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) out.m[col * 4 + row] = static_cast<float>(r(row, col));
    out.m[12 + row] = static_cast<float>(t[row]);
  }
  out.m[15] = 1;
  return out;
}

vexel_matrix_4 identity_matrix() {
  return to_matrix(TooN::SE3<double>());
}

// Both arrays are held by unique_ptr until both allocations succeed, so a failed second one frees
// the first. Size starts at 0 and callers fill up to capacity.
vexel_point_cloud* new_point_cloud(unsigned capacity, bool with_ids) {
  auto cloud = std::make_unique<vexel_point_cloud>();
  cloud->points = nullptr;
  cloud->ids = nullptr;
  cloud->size = 0;
  std::unique_ptr<vexel_vector_3[]> points(new vexel_vector_3[capacity]);
  std::unique_ptr<int[]> ids(with_ids ? new int[capacity] : nullptr);
  cloud->points = points.release();
  cloud->ids = ids.release();
  return cloud.release();
}

}  // namespace

namespace {

// The live instances, for the shut-down at exit. Neither is ever destroyed, so the exit
// handler may use them whatever order the process's statics go in.
std::mutex& registry_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::vector<VexelInstance*>& registry() {
  static auto* instances = new std::vector<VexelInstance*>();
  return *instances;
}

}  // namespace

// Removal under the registry lock keeps the exit handler from reaching a destroyed instance.
VexelInstance::~VexelInstance() {
  std::lock_guard<std::mutex> lock(registry_mutex());
  std::vector<VexelInstance*>& r = registry();
  r.erase(std::remove(r.begin(), r.end(), this), r.end());
}

// The list is copied under the lock and each analyzer is shut down outside it, so the lock is not
// held while waiting on workers.
void VexelInstance::shut_down_all() {
  std::vector<VexelInstance*> instances;
  {
    std::lock_guard<std::mutex> lock(registry_mutex());
    instances = registry();
  }
  for (VexelInstance* instance : instances) instance->analyzer.shut_down();
}

namespace {

void shut_down_all_at_exit() {
  // guarded keeps any exception from escaping the atexit handler.
  util::guarded("vexel exit", [] { VexelInstance::shut_down_all(); });
}

}  // namespace

VexelInstance::VexelInstance(int viewport_width_px, int viewport_height_px, int video_width_px,
                             int video_height_px, int format, const char* device_model) {
  // Throws before anything is registered, so a rejected instance never enters the registry.
  if (viewport_width_px <= 0 || viewport_height_px <= 0 || video_width_px <= 0 ||
      video_height_px <= 0) {
    throw std::invalid_argument("viewport and video sizes must be positive");
  }
  viewport_width = viewport_width_px;
  viewport_height = viewport_height_px;
  video_width = video_width_px;
  video_height = video_height_px;
  video_format = format;
  // A null model is passed as an empty string. Only the first instance's call loads anything.
  vexel_load_profiles(device_model != nullptr ? device_model : "");
  // Decides which sensor call readies the instance for frames.
  device_motion_available = vision::global_config.get_bool("slam.device_motion_available", false);
  analyzer.update_camera_model(video_width, video_height, 127);

  // The video, turned by 90 degrees, is scaled to cover the viewport; the crop is what
  // overhangs on each side.
  const double vw = video_width, vh = video_height;
  const double pw = viewport_width, ph = viewport_height;
  // Example: 640x480 video in a 320x480 viewport. 0.75 > 0.667, so crop_y = (480 - 426.7) / 2,
  // which truncates to 26. 1.333 is not above 1.5, so crop_x keeps its initial value.
  if (vh / vw > pw / ph) video_crop_y = static_cast<int>((vh - pw * vw / ph) * 0.5);
  if (vw / vh > ph / pw) video_crop_x = static_cast<int>((vw - ph * vh / pw) * 0.5);
  // Registered under the same lock the destructor uses to remove it.
  std::lock_guard<std::mutex> lock(registry_mutex());
  registry().push_back(this);
  // Registered after the configuration store was made, so the handler runs before the store
  // goes.
  static const bool shut_down_at_exit = std::atexit(shut_down_all_at_exit) == 0;
  (void)shut_down_at_exit;
}

vexel_context VexelInstance::context() const {
  return vexel_context{video_format,    video_width,  video_height, viewport_width,
                       viewport_height, video_crop_x, video_crop_y};
}

void VexelInstance::on_device_motion_update(const TooN::Vector<3, float>& user_acceleration_g,
                                            const TooN::Vector<3, float>& rotation_rate_rad_s,
                                            const TooN::Vector<3, float>& gravity_g) {
  // Each vector is checked on its own, so a NaN rotation rate still lets gravity through.
  user_acceleration = unless_nan(user_acceleration_g);
  rotation_rate = unless_nan(rotation_rate_rad_s);
  gravity = unless_nan(gravity_g);
  sensor_ready = true;
}

void VexelInstance::on_accelerometer_update(const TooN::Vector<3, float>& acceleration_g) {
  accelerometer = unless_nan(acceleration_g);
  // An accelerometer sample alone readies frames only when device motion is configured as
  // unavailable; once set, readiness stays.
  sensor_ready = sensor_ready || !device_motion_available;
}

void VexelInstance::on_camera_frame(const void* pixels, double time_seconds) {
  // Until ready, every frame is dropped with the banner, and last_frame_time does not move.
  if (!sensor_ready) {
    const std::string bar(66, '!');
    std::cerr << "\n"
              << bar << "\n"
              << (device_motion_available ? kDeviceMotionMissing : kAccelerometerMissing) << "\n"
              << bar << "\n"
              << std::endl;
    return;
  }
  // The time base advances even for a null frame, so the next frame's dt does not span the skipped
  // ones.
  const double dt_seconds = time_seconds - last_frame_time;
  last_frame_time = time_seconds;
  if (pixels == nullptr) return;
  analyzer.process_frame(pixels, dt_seconds, video_format, video_width, video_height, accelerometer,
                         rotation_rate, user_acceleration, gravity, false, 0);
}

// The map-side answers read the tracker's snapshot of the map, which only the frame thread
// (the caller of the vexel_ functions) touches.
std::shared_ptr<slam::Map> VexelInstance::tracker_map() const {
  // Without a tracker the map is null, which callers turn into -1, 0 or an empty result.
  slam::Tracker* tracker = analyzer.tracker();
  return tracker ? tracker->map() : nullptr;
}

int VexelInstance::map_revision() const {
  const std::shared_ptr<slam::Map> map = tracker_map();
  return map ? map->revision : -1;
}

int VexelInstance::keyframe_count() const {
  const std::shared_ptr<slam::Map> map = tracker_map();
  return map ? static_cast<int>(map->keyframes.size()) : 0;
}

void VexelInstance::refresh_plane_pose() {
  const int revision = map_revision();
  // The plane is only recomputed when the revision changes; load_map clears the cache so a new map
  // is read.
  if (revision == cached_map_revision) return;
  const std::shared_ptr<slam::Map> map = tracker_map();
  const std::optional<TooN::SE3<double>> main_plane = map ? map->main_plane_pose() : std::nullopt;
  // A map without a main plane uses the identity, making the plane frame the world frame.
  plane_pose = main_plane ? *main_plane : TooN::SE3<double>();
  cached_map_revision = revision;
}

bool VexelInstance::tracking_well() const {
  return analyzer.tracker() != nullptr && analyzer.tracker()->is_tracking_good();
}

vexel_vector_2 VexelInstance::viewport_to_video(float x, float y) const {
  // Example: video 640x480, viewport 320x480, crop_y 26, crop_x 0. Viewport (0, 0) gives video (0,
  // 454), and (320, 480) gives (640, 26). Viewport y runs along video x, and viewport x runs
  // against video y.
  const double video_x = (video_width - video_crop_x) - ((viewport_height - y) / viewport_height) *
                                                            (video_width - 2.0 * video_crop_x);
  const double video_y =
      (video_height - video_crop_y) - (x / viewport_width) * (video_height - 2.0 * video_crop_y);
  return vexel_vector_2{static_cast<float>(video_x), static_cast<float>(video_y)};
}

vexel_vector_3 VexelInstance::video_point_to_ray(float x, float y) const {
  const vision::CameraModel camera = analyzer.camera_model();
  // Pixel to normalised coordinates through the intrinsics; the radial factor then undistorts,
  // with z fixed at 1.
  const double u = (x - camera.cx) * camera.inv_fx;
  const double v = (y - camera.cy) * camera.inv_fy;
  const double f = undistortion_factor(camera, std::sqrt(u * u + v * v));
  return vexel_vector_3{static_cast<float>(u * f), static_cast<float>(v * f), 1.0f};
}

vexel_matrix_4 VexelInstance::projection_matrix(float near_plane, float far_plane) const {
  const vision::CameraModel camera = analyzer.camera_model();
  const double n = near_plane, f = far_plane;
  // Pixel edges lie half a pixel from the centres; the frustum spans the visible,
  // distorted corners of the cropped video.
  const double xl = (video_crop_x - 0.5 - camera.cx) * camera.inv_fx;
  const double yt = (video_crop_y - 0.5 - camera.cy) * camera.inv_fy;
  const double xr = (video_width - video_crop_x - 0.5 - camera.cx) * camera.inv_fx;
  const double yb = (video_height - video_crop_y - 0.5 - camera.cy) * camera.inv_fy;
  // Top-left and bottom-right corners each get their own factor, since their radii differ.
  const double s1 = undistortion_factor(camera, std::sqrt(xl * xl + yt * yt));
  const double s2 = undistortion_factor(camera, std::sqrt(xr * xr + yb * yb));
  const double left = n * xl * s1, top = n * yt * s1;
  const double right = n * xr * s2, bottom = n * yb * s2;
  // The camera's y axis becomes the screen's x axis and its x axis the screen's y axis.
  vexel_matrix_4 out{};
  // Column-major: m[1] sends camera x to clip y and m[4] sends camera y to clip x, matching the
  // turned video.
  out.m[1] = static_cast<float>(2 * n / (left - right));
  out.m[4] = static_cast<float>(-2 * n / (bottom - top));
  out.m[8] = static_cast<float>((top + bottom) / (bottom - top));
  out.m[9] = static_cast<float>((left + right) / (right - left));
  // With m[11] = 1, w equals camera z. Then z = n gives clip depth ((n + f) - 2f) / (f - n) = -1,
  // and z = f gives +1.
  out.m[10] = static_cast<float>((n + f) / (f - n));
  out.m[11] = 1;
  out.m[14] = static_cast<float>(2 * n * f / (n - f));
  return out;
}

vexel_matrix_4 VexelInstance::modelview_matrix() {
  // Plane-to-world followed by world-to-camera gives the documented plane-to-camera matrix.
  if (!tracking_well()) return identity_matrix();
  refresh_plane_pose();
  return to_matrix(analyzer.camera_pose() * plane_pose);
}

vexel_vector_3 VexelInstance::camera_to_plane(const TooN::Vector<3>& point_camera) {
  if (!tracking_well()) return vexel_vector_3{0, 0, 0};
  refresh_plane_pose();
  const TooN::SE3<double> camera_pose = analyzer.camera_pose();
  // Camera to world through the inverted pose, then world to plane through the inverted plane
  // pose.
  const TooN::Vector<3> world = camera_pose.inverse() * point_camera;
  const TooN::Vector<3> plane = plane_pose.inverse() * world;
  return vexel_vector_3{static_cast<float>(plane[0]), static_cast<float>(plane[1]),
                        static_cast<float>(plane[2])};
}

vexel_point_cloud* VexelInstance::point_cloud() {
  const std::shared_ptr<slam::Map> map = tracker_map();
  // A cloud of map points comes only while tracking is good; during initialisation (state 3) the
  // initial features are returned instead.
  if (map && tracking_well()) {
    refresh_plane_pose();
    // Points seen from fewer than three key frames are too uncertain to draw.
    constexpr std::size_t kMinObservations = 3;
    // Capacity counts every map point; filtering leaves size at or below it.
    vexel_point_cloud* cloud = new_point_cloud(static_cast<unsigned>(map->points.size()), true);
    const TooN::SE3<double> world_to_plane = plane_pose.inverse();
    for (const slam::MapPoint& point : map->points) {
      // Skips points with fewer than three observations and points the analyzer does not report as
      // base-map points.
      if (point.observations.size() < kMinObservations || !analyzer.is_base_map_point(point.id)) {
        continue;
      }
      const TooN::Vector<3> p = world_to_plane * point.position;
      cloud->ids[cloud->size] = point.id;
      cloud->points[cloud->size++] = vexel_vector_3{
          static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    }
    return cloud;
  }
  if (state_code() == 3) return initial_point_cloud();
  return nullptr;
}

std::vector<TooN::Vector<3>> VexelInstance::initial_points() const {
  std::vector<TooN::Vector<3>> points;
  const std::vector<std::pair<float, float>> features = analyzer.initial_features();
  points.reserve(features.size());
  for (const auto& feature : features)
    points.push_back(TooN::makeVector<double>(feature.first, feature.second, 1.0));
  return points;
}

vexel_point_cloud* VexelInstance::initial_point_cloud() const {
  // Only while initialising; these clouds carry no ids.
  if (state_code() != 3) return nullptr;
  const std::vector<TooN::Vector<3>> points = initial_points();
  vexel_point_cloud* cloud = new_point_cloud(static_cast<unsigned>(points.size()), false);
  for (const TooN::Vector<3>& p : points) {
    cloud->points[cloud->size++] = vexel_vector_3{
        static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
  }
  return cloud;
}

std::vector<std::pair<int, TooN::SE3<double>>> VexelInstance::keyframe_poses() {
  std::vector<std::pair<int, TooN::SE3<double>>> poses;
  const std::shared_ptr<slam::Map> map = tracker_map();
  if (!map) return poses;
  refresh_plane_pose();
  const TooN::SE3<double> world_to_plane = plane_pose.inverse();
  poses.reserve(map->keyframes.size());
  for (const slam::KeyFrame& keyframe : map->keyframes) {
    // A key frame's pose is world-to-camera; inverting it and applying world-to-plane gives
    // camera-to-plane.
    poses.emplace_back(keyframe.id, world_to_plane * keyframe.pose.inverse());
  }
  return poses;
}

// Example: 3 key frames, threshold 10, mapper 0.2 gives max(0.3, 0.2) * 1.05 = 0.315. 10 key
// frames gives 1.05, capped to 1. Threshold 0 gives 1.
float VexelInstance::map_progress_from(int keyframes, int threshold, float mapper_progress) {
  if (threshold == 0) return 1.0f;
  const float by_keyframes = static_cast<float>(keyframes) / static_cast<float>(threshold);
  return std::min(std::max(by_keyframes, mapper_progress) * 1.05f, 1.0f);
}

float VexelInstance::map_progress() const {
  return map_progress_from(keyframe_count(), analyzer.keyframe_culling_threshold(),
                           analyzer.mapper_progress());
}

vexel_vector_2 VexelInstance::map_image_size() const {
  const std::shared_ptr<slam::Map> map = tracker_map();
  // Taken from the first key frame's camera; zero without a map or key frames.
  if (!map || map->keyframes.empty()) return vexel_vector_2{0, 0};
  const vision::CameraModel& camera = map->keyframes.front().camera;
  return vexel_vector_2{static_cast<float>(camera.width), static_cast<float>(camera.height)};
}

bool VexelInstance::save_map(const std::string& path) {
  slam::Tracker* tracker = analyzer.tracker();
  const std::shared_ptr<slam::Map> map = tracker ? tracker->map() : nullptr;
  if (!map) return false;
  std::vector<std::uint8_t> bytes;
  // The map is serialised into memory before the file is written.
  slam::save_map_to_thrift(map, path, bytes);
  return util::write_bytes(path, bytes);
}

bool VexelInstance::load_map(const std::string& path) {
  std::vector<unsigned char> bytes;
  std::shared_ptr<slam::Map> map;
  // A file that cannot be read leaves map null and gets the same message as a malformed one.
  if (util::read_regular_file(path, bytes)) {
    map = slam::load_map_from_thrift(bytes.data(), static_cast<int>(bytes.size()));
  }
  if (!map) {
    std::cout << "Error loading map from " << path << std::endl;
    return false;
  }
  analyzer.load_map(map);
  // Clears the cache so the next query computes the plane pose from the loaded map.
  cached_map_revision = -1;
  return true;
}

void VexelInstance::add_image_target(const std::string& id, const std::string& path, float size_a,
                                     float size_b) {
  // size_a becomes the target's width and size_b its height.
  slam::VideoFrameAnalyzer::TargetInfo info;
  info.width = size_a;
  info.height = size_b;
  analyzer.add_target(id, path, info);
}

void VexelInstance::activate_image_target(const std::string& id) {
  analyzer.activate_target(id);
}

void VexelInstance::remove_image_target(const std::string& id) {
  analyzer.remove_target(id);
}
