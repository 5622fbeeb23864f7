/*
 * Implements the frame analyzer's per-frame step and its public operations, which forward to an
 * Impl held through a shared pointer. process_frame first folds the sensor samples into a
 * debounced moving/still decision. It then picks the camera model, fills an image pyramid that is
 * reused while nobody else holds it, and stores the samples for the state handlers. Last it runs
 * dispatch, which applies a pending reset or initialisation request before one update of the state
 * machine built by state_table. shut_down sets the closed flag, asks every worker to stop, then
 * joins or releases them, mapper first and disposal queue last.
 */
#include "sdk/engine/video_frame_analyzer.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>

#include "sdk/core/config_store.h"
#include "sdk/core/guarded.h"
#include "sdk/engine/video_frame_analyzer_impl.h"
#include "sdk/mapping/map.h"
#include "sdk/mapping/relocalizer.h"
#include "sdk/tracking/mapper_link.h"

namespace slam {

namespace {

// Samples with the same raw decision needed before the debounced decision follows it.
constexpr int kDeviceMotionRun = 5;
// Run length when only the accelerometer is given; the device-motion path, taken whenever both
// rotation rate and user acceleration are present, needs kDeviceMotionRun.
constexpr int kAccelerometerRun = 3;

// Strict comparison on absolute values: a component exactly at the limit, or a NaN component, is
// not below it, so the sample counts as moving.
bool all_below(const TooN::Vector<3, float>& v, float limit) {
  return std::fabs(v[0]) < limit && std::fabs(v[1]) < limit && std::fabs(v[2]) < limit;
}

// An absent sample stays absent; a present one is widened component by component to double.
std::optional<TooN::Vector<3>> to_double(const VideoFrameAnalyzer::OptionalVector3f& v) {
  if (!v) return std::nullopt;
  return TooN::makeVector<double>((*v)[0], (*v)[1], (*v)[2]);
}

}  // namespace

// Each entry lists a state's name and its enter, update and exit handlers, with an empty handler
// where the state has none; only track_initial_features has an exit handler. The handlers capture
// this, so the table is bound to the Impl that built it.
std::vector<StateMachine::State> VideoFrameAnalyzer::Impl::state_table() {
  auto handler = [this](void (Impl::*member)()) -> StateMachine::Handler {
    return [this, member] { (this->*member)(); };
  };
  return {
      {"idle", handler(&Impl::enter_idle), handler(&Impl::update_idle), {}},
      {"scan_for_targets",
       handler(&Impl::enter_scan_for_targets),
       handler(&Impl::update_scan_for_targets),
       {}},
      {"track_planar_object",
       handler(&Impl::enter_track_planar_object),
       handler(&Impl::update_track_planar_object),
       {}},
      {"track_initial_features", handler(&Impl::enter_track_initial_features),
       handler(&Impl::update_track_initial_features), handler(&Impl::exit_track_initial_features)},
      {"validate_slam_map", {}, handler(&Impl::update_validate_slam_map), {}},
      {"track_slam_map", {}, handler(&Impl::update_track_slam_map), {}},
      {"wait_for_mapper_initialization",
       {},
       handler(&Impl::update_wait_for_mapper_initialization),
       {}},
  };
}

// Relocaliser settings come from the global config with the defaults shown; machine is the last
// data member, so the table is built after every other member is initialised.
VideoFrameAnalyzer::Impl::Impl()
    : ssd_threshold(vision::global_config.get_double("slam.relocalizer.ssd_threshold", 30.0)),
      min_retry_time(vision::global_config.get_double("slam.relocalizer.min_retry_time", 0.01)),
      max_test_per_frame(vision::global_config.get_int("slam.relocalizer.max_test_per_frame", 30)),
      planar_maps(std::make_unique<PlanarMapHandler>()),
      machine(state_table()) {}

// Destruction runs the same ordered shut-down, so dropping the analyzer without calling shut_down
// still stops and waits for its threads.
VideoFrameAnalyzer::Impl::~Impl() {
  shut_down();
}

void VideoFrameAnalyzer::Impl::shut_down() {
  util::guarded("VideoFrameAnalyzer shut-down", [this] {
    // Set before anything is stopped, so any later process_frame returns at once and no state
    // handler can start a thread again.
    closed = true;
    // Everything is asked to stop first, so that the waits below overlap.
    if (mapper) mapper->stop();
    if (object_finder) object_finder->clear_detections();
    if (searching_relocalizer) searching_relocalizer->cancel();
    // The mapper's worker reads the tracker's map and indexes key frames in its relocaliser:
    // it ends before either goes.
    if (mapper) mapper->join();
    // Released only after join, once its worker no longer reads the tracker's map.
    mapper.reset();
    object_finder.reset();
    // The cancelled search must end before the relocaliser is released on the next line.
    if (searching_relocalizer) searching_relocalizer->wait_until_idle();
    searching_relocalizer.reset();
    // The last holds on the maps: each relocaliser whose map goes here joins its idle worker.
    tracker.reset();
    if (planar_maps) planar_maps->clear();
    // Last, as the relocalisers and mappers retired earlier may still be finishing there.
    retired.shutdown();
  });
}

// Two sensor paths give a raw per-sample decision. With both user acceleration and rotation rate,
// the sample is still when every user-acceleration component is below 0.02 and every rotation
// component is below 0.2. With the accelerometer alone, the difference between the sample and a
// running average must stay below 0.02 in each component. With neither, the function returns
// before touching the run counters, so the decision keeps its value.
void VideoFrameAnalyzer::Impl::decide_motion(const OptionalVector3f& accelerometer_sample,
                                             const OptionalVector3f& rotation_rate_sample,
                                             const OptionalVector3f& user_acceleration_sample) {
  bool sample_moving;
  int run_needed;
  if (user_acceleration_sample && rotation_rate_sample) {
    sample_moving =
        !(all_below(*user_acceleration_sample, 0.02f) && all_below(*rotation_rate_sample, 0.2f));
    run_needed = kDeviceMotionRun;
  } else if (accelerometer_sample) {
    const TooN::Vector<3, float>& a = *accelerometer_sample;
    TooN::Vector<3, float> difference;
    for (int i = 0; i < 3; ++i) {
      // Running average with weight 0.5. For a constant 1 on one axis starting from 0 it goes 0.5,
      // 0.75, 0.875 and so on, so the difference halves each sample and first drops below 0.02
      // (0.0156) at the sixth. It is updated only on this path, so it pauses while device motion
      // is present.
      accelerometer_filtered[i] = 0.5 * a[i] + 0.5 * accelerometer_filtered[i];
      difference[i] = a[i] - static_cast<float>(accelerometer_filtered[i]);
    }
    sample_moving = !all_below(difference, 0.02f);
    run_needed = kAccelerometerRun;
  } else {
    return;
  }
  // The run counts consecutive samples with the same raw decision, whichever path gave them, and
  // restarts at 1 on a change. A run started on one path carries over when the other path takes
  // over.
  same_decision_run = sample_moving == last_sample_moving ? same_decision_run + 1 : 1;
  last_sample_moving = sample_moving;
  // Below the run length the debounced decision keeps its previous value, which starts as moving.
  // Example: five still device-motion samples in a row give runs 1 to 5, and only the fifth makes
  // moving false.
  if (same_decision_run >= run_needed) moving = sample_moving;
}

void VideoFrameAnalyzer::Impl::process_frame(const void* pixels, double dt_seconds,
                                             int video_format, double width, double height,
                                             const OptionalVector3f& accelerometer_sample,
                                             const OptionalVector3f& rotation_rate_sample,
                                             const OptionalVector3f& user_acceleration_sample,
                                             const OptionalVector3f& gravity_sample,
                                             bool bias_correction, int camera_parameter) {
  // After shut_down a frame is ignored entirely: no motion update, no pyramid and no state step.
  if (closed) return;
  decide_motion(accelerometer_sample, rotation_rate_sample, user_acceleration_sample);
  update_camera_model(width, height, camera_parameter);
  build_pyramid(pixels, video_format, static_cast<int>(width), static_cast<int>(height));
  dt = dt_seconds;
  // The accelerometer is not optional downstream: an absent sample becomes a NaN vector.
  accelerometer = accelerometer_sample ? *to_double(accelerometer_sample)
                                       : TooN::makeVector<double>(NAN, NAN, NAN);
  rotation_rate = to_double(rotation_rate_sample);
  user_acceleration = to_double(user_acceleration_sample);
  gravity = to_double(gravity_sample);
  // The debounced decision is copied here, so the handlers and device_moving see this frame's
  // value.
  device_moving = moving;
  gyro_bias_correction = bias_correction;
  // Runs last, so the state handlers see this frame's pyramid, camera model and samples.
  dispatch();
  // A search of a map the tracker has left is of no use; its relocaliser goes with the map.
  if (searching_relocalizer) {
    const std::shared_ptr<Map> map = tracker ? tracker->map() : nullptr;
    // Retired when the tracker is gone, or when it now holds a map whose relocaliser is not the
    // one searching.
    if (!map || map->relocalizer != searching_relocalizer) retire_relocalizer();
  }
}

void VideoFrameAnalyzer::Impl::update_camera_model(double width, double height,
                                                   int camera_parameter) {
  // The factory is made once from the first size it sees and later sizes are ignored, so the model
  // keeps the first size even when frames change size.
  if (!camera_factory) camera_factory = std::make_unique<vision::CameraModelFactory>(width, height);
  camera = camera_factory->get_camera_model(static_cast<double>(camera_parameter));
}

// ThreadSanitizer does not model a standalone fence, so it takes the reuse below for a race
// with the thread that last released the pyramid; its builds take a fresh pyramid each frame.
#if defined(__SANITIZE_THREAD__)
constexpr bool kReuseFrames = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kReuseFrames = false;
#else
constexpr bool kReuseFrames = true;
#endif
#else
// Without __has_feature, only the __SANITIZE_THREAD__ check can turn reuse off.
constexpr bool kReuseFrames = true;
#endif

void VideoFrameAnalyzer::Impl::build_pyramid(const void* pixels, int video_format, int width,
                                             int height) {
  // A pyramid shared with a key frame, a relocaliser job or the target scanner is never
  // overwritten; a steady stream of frames reuses the one nobody else holds.
  const bool sole_owner = kReuseFrames && frame && frame.use_count() == 1;
  // use_count() is a relaxed read: the fence orders the other threads' last reads of the
  // pyramid, made before they released it, before our writes into it.
  if (sole_owner) std::atomic_thread_fence(std::memory_order_acquire);
  // Reuse also needs the same size; a frame of another size always gets a fresh pyramid, even when
  // nobody else holds the old one.
  const bool reusable = sole_owner && frame->levels[0].image.width == width &&
                        frame->levels[0].image.height == height;
  if (!reusable) {
    // Any other holder keeps the previous pyramid unchanged; only this analyzer moves to the new
    // one.
    frame = std::make_shared<SIFT::Pyramid>();
    frame->allocate_levels(width, height);
  }
  const auto* bytes = static_cast<const unsigned char*>(pixels);
  // Format 0 is read as 16-bit RGB565 words, 1 as grey bytes, 2 as BGRA bytes and 3 through
  // set_image_data.
  switch (video_format) {
    case 0:
      frame->set_image_rgb565(static_cast<const std::uint16_t*>(pixels), width, height);
      break;
    case 1:
      frame->set_image_gray(bytes, width, height);
      break;
    case 2:
      frame->set_image_bgra(bytes, width, height);
      break;
    case 3:
      frame->set_image_data(bytes, width, height);
      break;
    default:
      break;
  }
  // Done for new and reused pyramids alike, after the pixels are set.
  frame->clear_corners();
}

// A pending reset is handled before a pending initialisation request, and each flag is cleared as
// it is taken. An initialisation request toggles: from idle it starts track_initial_features, and
// from any other state it returns to idle. update then runs the current state's handler once per
// frame.
void VideoFrameAnalyzer::Impl::dispatch() {
  if (reset_requested) {
    reset_requested = false;
    enter_idle();
    machine.transition_to("idle");
  }
  if (initialization_requested) {
    initialization_requested = false;
    machine.transition_to(machine.is_current("idle") ? "track_initial_features" : "idle");
  }
  machine.update();
}

// Clears a pending initialisation request and leaves reset_requested set, so the next frame's
// dispatch goes back to idle once more. A request made after this call survives, because dispatch
// takes the reset first.
void VideoFrameAnalyzer::Impl::reset() {
  machine.transition_to("idle");
  initialization_requested = false;
  reset_requested = true;
  enter_idle();
}

// Without a tracker the frame is not tracked. The MapperLink lives only for this call, and with no
// mapper the tracker gets a null link.
void VideoFrameAnalyzer::Impl::track() {
  if (!tracker) return;
  // The tracker reaches the mapper (its snapshots, key-frame queue and requests) for the one
  // step only.
  std::optional<MapperLink> link;
  if (mapper) link.emplace(*mapper);
  tracker->track(frame, accelerometer, rotation_rate, user_acceleration, gravity, camera, dt,
                 gyro_bias_correction, link ? &*link : nullptr);
}

bool VideoFrameAnalyzer::Impl::is_initializing() const {
  return machine.is_current("track_initial_features") ||
         machine.is_current("wait_for_mapper_initialization") ||
         machine.is_current("validate_slam_map");
}

// Checked in order. 1 while there is no frame or the camera model has width 0, which wins over
// every state; then 3 for any of the three initialising states. In track_slam_map, 4 needs good
// tracking and at least 4 good frames, otherwise 5.
int VideoFrameAnalyzer::Impl::state_code() const {
  if (!frame || camera.width == 0) return 1;
  if (is_initializing()) return 3;
  if (machine.is_current("track_slam_map")) {
    const bool tracked = tracker && tracker->is_tracking_good() && tracker->good_frame_count() >= 4;
    return tracked ? 4 : 5;
  }
  if (machine.is_current("track_planar_object")) return 7;
  if (machine.is_current("scan_for_targets")) return 6;
  return 2;
}

// Every public call below forwards to this Impl.
VideoFrameAnalyzer::VideoFrameAnalyzer() : impl_(std::make_shared<Impl>()) {}

void VideoFrameAnalyzer::process_frame(const void* pixels, double dt_seconds, int video_format,
                                       double width, double height,
                                       const OptionalVector3f& accelerometer,
                                       const OptionalVector3f& rotation_rate,
                                       const OptionalVector3f& user_acceleration,
                                       const OptionalVector3f& gravity, bool gyro_bias_correction,
                                       int camera_parameter) {
  impl_->process_frame(pixels, dt_seconds, video_format, width, height, accelerometer,
                       rotation_rate, user_acceleration, gravity, gyro_bias_correction,
                       camera_parameter);
}

void VideoFrameAnalyzer::update_camera_model(double width, double height, int camera_parameter) {
  impl_->update_camera_model(width, height, camera_parameter);
}

int VideoFrameAnalyzer::state_code() const {
  return impl_->state_code();
}
const char* VideoFrameAnalyzer::state_name() const {
  return impl_->machine.current_name();
}
// Only sets a flag; the next process_frame acts on it in dispatch.
void VideoFrameAnalyzer::request_initialization() {
  impl_->initialization_requested = true;
}
void VideoFrameAnalyzer::reset() {
  impl_->reset();
}

void VideoFrameAnalyzer::shut_down() {
  impl_->shut_down();
}

void VideoFrameAnalyzer::set_map_expansion(bool enabled) {
  // With a mapper this also switches it between normal and tracker mode; the planar modes of
  // target maps are left alone.
  impl_->map_expansion = enabled;
  Mapper* mapper = impl_->mapper.get();
  if (!mapper) return;
  // Switches only between tracker and normal mode; enabling while already in normal mode does
  // nothing.
  const int mode = mapper->requested_mode();
  if (enabled && mode == kMapperModeTracker) mapper->set_mode(kMapperModeNormal);
  if (!enabled && mode == kMapperModeNormal) mapper->set_mode(kMapperModeTracker);
}

bool VideoFrameAnalyzer::map_expansion() const {
  return impl_->map_expansion;
}

void VideoFrameAnalyzer::add_target(const std::string& id, const std::string& path,
                                    const TargetInfo& info) {
  impl_->add_target(id, path, info);
}

void VideoFrameAnalyzer::remove_target(const std::string& id) {
  impl_->remove_target(id);
}

void VideoFrameAnalyzer::activate_target(const std::string& id) {
  impl_->activate_target(id);
}

bool VideoFrameAnalyzer::has_target(const std::string& id) const {
  return impl_->targets.count(id) != 0;
}

Tracker* VideoFrameAnalyzer::tracker() const {
  return impl_->tracker.get();
}
vision::CameraModel VideoFrameAnalyzer::camera_model() const {
  return impl_->camera;
}
TooN::SE3<double> VideoFrameAnalyzer::camera_pose() const {
  return impl_->tracker->pose();
}
std::shared_ptr<SIFT::Pyramid> VideoFrameAnalyzer::frame() const {
  return impl_->frame;
}
bool VideoFrameAnalyzer::device_moving() const {
  return impl_->device_moving;
}

float VideoFrameAnalyzer::mapper_progress() const {
  return impl_->mapper ? impl_->mapper->progress() : 0.0f;
}
bool VideoFrameAnalyzer::is_base_map_point(int point_id) const {
  // Points added once the map stopped growing are temporary: the app's cloud leaves them out.
  const Mapper* mapper = impl_->mapper.get();
  // With no mapper, or a mapper not in tracker mode, every id counts as base; in tracker mode, ids
  // from tracker_mode_first_point_id up do not.
  return !(mapper && mapper->requested_mode() == kMapperModeTracker &&
           point_id >= mapper->tracker_mode_first_point_id());
}

// Read from the global config on each call; 0 when unset.
int VideoFrameAnalyzer::keyframe_culling_threshold() const {
  return vision::global_config.get_int("slam.mapper.keyframe_culling_threshold", 0);
}

const double* VideoFrameAnalyzer::coverage_gaps() const {
  // Static, so the returned pointer stays valid after the call when there is no tracker.
  static const double kNoGaps[4] = {0, 0, 0, 0};
  return impl_->tracker ? impl_->tracker->coverage_gaps() : kNoGaps;
}

bool VideoFrameAnalyzer::is_main_plane_horizontal() const {
  const std::shared_ptr<Map> map = impl_->mapper ? impl_->mapper->published_map() : nullptr;
  if (!map) return false;
  const std::optional<Plane> plane = map->main_plane();
  if (!plane) return false;
  // The published snapshot is shared: compute up without filling its cache.
  const TooN::Vector<3> up = map->compute_up_vector();
  const double dot = std::fabs(plane->normal * up);
  // For unit vectors, a |dot| above 0.75 puts the plane's normal within about 41 degrees of up; a
  // NaN in the normal or up vector fails isfinite.
  return std::isfinite(dot) && dot > 0.75;
}

// Empty outside track_initial_features and wait_for_mapper_initialization.
std::vector<std::pair<float, float>> VideoFrameAnalyzer::initial_features() const {
  const Impl& d = *impl_;
  std::vector<std::pair<float, float>> out;
  if (!d.machine.is_current("track_initial_features") &&
      !d.machine.is_current("wait_for_mapper_initialization")) {
    return out;
  }
  const std::vector<vision::PointMatch>& matches = d.initializer.matches();
  const std::vector<bool>& inliers = d.initializer.inlier_mask();
  // Walks the shorter of the match list and the inlier mask, skipping outliers.
  for (std::size_t k = 0; k < matches.size() && k < inliers.size(); ++k) {
    if (!inliers[k]) continue;
    const TooN::Vector<3>& p = matches[k].current;
    // Divides the homogeneous current point by its third component to give normalised image
    // coordinates.
    out.emplace_back(static_cast<float>(p[0] / p[2]), static_cast<float>(p[1] / p[2]));
  }
  return out;
}

}  // namespace slam
