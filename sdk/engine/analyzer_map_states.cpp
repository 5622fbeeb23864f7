// Tracking a map (track_slam_map) and finding it again after tracking is lost: each failed
// frame past the fifth either polls and queues the map relocaliser's descriptor search on its
// worker, or (one time in five) compares the frame's template with the key frames' templates.
// A pose the search found is also taken at the start of the next frame, before it is tracked.
// Also loading a map into the analyzer.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "sdk/core/config_store.h"
#include "sdk/core/media_time.h"
#include "sdk/engine/video_frame_analyzer_impl.h"
#include "sdk/mapping/map.h"
#include "sdk/mapping/mapper.h"
#include "sdk/mapping/relocalization_pose.h"
#include "sdk/mapping/relocalizer.h"
#include "sdk/vision/key_frame_template.h"

namespace slam {

namespace {

// Failed frames (net of good ones) before relocalisation starts, and the counter's cap.
constexpr int kRelocalizeAfterFailures = 5;
constexpr int kMaxFailureCount = 10;
// Counter values after a relocalisation: the descriptor search is trusted more, so fewer
// failed frames start the next one.
constexpr int kCountAfterDescriptorMatch = 2;
constexpr int kCountAfterTemplateMatch = 5;
// One relocalising frame in this many tries the templates.
constexpr int kTemplateOdds = 5;
constexpr int kTemplateLevel = 4;
constexpr double kTemplateSigma = 2.8284;
// A failing map grown from an image target with at most this many key frames goes back to
// scanning for the target.
constexpr std::size_t kMaxKeyframesToRescan = 4;

TooN::Matrix<2> rotation_matrix(double angle) {
  TooN::Matrix<2> r;
  r[0] = TooN::makeVector(std::cos(angle), -std::sin(angle));
  r[1] = TooN::makeVector(std::sin(angle), std::cos(angle));
  return r;
}

// The alignment's warp is in template pixels about the template's centre; the pose step
// reads it in level-4 pixels about the level-4 centre. A template pixel covers `scale` level
// pixels, its centre at scale x + (scale - 1) / 2, so the shift grows by the scale and the
// change of centre adds (I - R)(c' - c).
TooN::Vector<2> level4_translation(const TooN::Matrix<2>& rotation,
                                   const TooN::Vector<2>& translation,
                                   const KeyFrameTemplate& frame_template,
                                   const vision::ImageSlice<unsigned char>& level4) {
  const double s = frame_template.source_scale();
  const TooN::Vector<2> template_centre =
      TooN::makeVector(frame_template.width() / 2, frame_template.height() / 2);
  const TooN::Vector<2> centre_in_level =
      s * template_centre + TooN::makeVector(1.0, 1.0) * ((s - 1) / 2);
  const TooN::Vector<2> level_centre = TooN::makeVector(level4.width / 2, level4.height / 2);
  const TooN::Matrix<2> identity = TooN::Identity;
  return s * translation + (identity - rotation) * (centre_in_level - level_centre);
}

bool is_live_keyframe(const Map& map, int id) {
  return id >= 0 && id < static_cast<int>(map.keyframe_index.size()) && map.keyframe_index[id] >= 0;
}

}  // namespace

int VideoFrameAnalyzer::Impl::next_failure_count(int count, bool tracking_good) {
  if (tracking_good) return std::max(count - 1, 0);
  // The planar states can hand over a higher count; the cap keeps recovery as quick.
  return count + 1 < kRelocalizeAfterFailures ? count + 1 : std::min(count + 1, kMaxFailureCount);
}

void VideoFrameAnalyzer::Impl::update_track_slam_map() {
  if (map_expansion && !mapper && tracker) apply_planar_tracking_strategy();
  // The search the last relocalising frame queued has mostly ended by now: its pose is taken
  // before this frame is tracked, so this frame already starts from it rather than being
  // tracked from the lost pose first and handing the found one to the next frame.
  if (tracker && failure_count >= kRelocalizeAfterFailures) poll_relocalization();
  track();
  if (!tracker) return;
  const bool good = tracker->is_tracking_good();
  if (!good && mapper && !last_target_id.empty()) {
    // A map grown from an image target is not worth relocalising in while it is this small:
    // finding the target again is quicker.
    const std::shared_ptr<Map> published = mapper->published_map();
    if (!published || published->keyframes.size() <= kMaxKeyframesToRescan) {
      tracker.reset();
      retire_mapper();
      machine.transition_to("scan_for_targets");
      return;
    }
  }
  failure_count = next_failure_count(failure_count, good);
  if (good || failure_count < kRelocalizeAfterFailures) return;
  // A pose just found is tried first; a new search now would only bring an older one later.
  if (poll_relocalization()) return;
  if (random() % kTemplateOdds == 0) {
    relocalize_from_templates();
  } else {
    start_relocalization();
  }
}

bool VideoFrameAnalyzer::Impl::poll_relocalization() {
  const std::shared_ptr<Map> map = tracker->map();
  if (!map || !map->relocalizer) return false;
  std::optional<Relocalizer::Result> result;
  if (!map->relocalizer->poll_result(result) || !result) return false;
  // The search ran on an older snapshot; its key frame may have been culled since.
  int keyframe_id = result->keyframe_id;
  if (!is_live_keyframe(*map, keyframe_id)) {
    const int index = map->nearest_keyframe(result->pose_world_to_camera, -1.0, nullptr, true);
    keyframe_id = index >= 0 ? map->keyframes[index].id : -1;
  }
  tracker->reset_pose(keyframe_id, result->pose_world_to_camera);
  failure_count = kCountAfterDescriptorMatch;
  map->relocalizer->cancel();
  return true;
}

void VideoFrameAnalyzer::Impl::start_relocalization() {
  const std::shared_ptr<Map> map = tracker->map();
  if (!map || !map->relocalizer || !frame) return;
  TooN::Vector<3> up = gravity ? *gravity : accelerometer;
  const double length = TooN::norm(up);
  if (length > 0) up /= length;
  // Detected here so that the search on the worker only reads the frame's corners.
  frame->detect_corners(SIFT::Pyramid::default_thresholds(), true);
  if (searching_relocalizer != map->relocalizer) retire_relocalizer();
  searching_relocalizer = map->relocalizer;
  map->relocalizer->relocalize_async(map, frame, up, camera);
}

namespace {

// Holds a relocaliser until its search has ended; destroyed on the disposal thread.
struct RetiredRelocalizer {
  std::shared_ptr<Relocalizer> relocalizer;
  ~RetiredRelocalizer() { relocalizer->wait_until_idle(); }
};

}  // namespace

void VideoFrameAnalyzer::Impl::retire_relocalizer() {
  if (!searching_relocalizer) return;
  searching_relocalizer->cancel();
  retired.push(new RetiredRelocalizer{std::move(searching_relocalizer)});
  searching_relocalizer.reset();
  retired.destroy_pending();
}

TooN::Matrix<2> VideoFrameAnalyzer::Impl::template_start_rotation(
    const TooN::Vector<3>& frame_accelerometer, const TooN::Vector<3>& keyframe_gravity) {
  const TooN::Vector<2> g =
      TooN::unit(TooN::makeVector(frame_accelerometer[0], frame_accelerometer[1]));
  const TooN::Vector<2> k = TooN::unit(TooN::makeVector(keyframe_gravity[0], keyframe_gravity[1]));
  double angle = std::asin(std::clamp(g[0] * k[1] - g[1] * k[0], -1.0, 1.0));
  if (g[0] * k[0] + g[1] * k[1] < 0) angle = M_PI - angle;
  return rotation_matrix(-angle);
}

void VideoFrameAnalyzer::Impl::relocalize_from_templates() {
  const std::shared_ptr<Map> map = tracker->map();
  if (!map || map->keyframes.empty() || !frame) return;
  const vision::ImageSlice<unsigned char>& level4 = frame->levels[kTemplateLevel].image;
  const KeyFrameTemplate frame_template(level4, kTemplateSigma);
  const double now = current_media_time();

  std::vector<int> order(map->keyframes.size());
  std::iota(order.begin(), order.end(), 0);
  for (std::size_t i = 1; i < order.size(); ++i) {
    std::swap(order[i], order[static_cast<std::size_t>(random()) % (i + 1)]);
  }

  const KeyFrame* best = nullptr;
  double best_score = std::numeric_limits<double>::infinity();
  TooN::Matrix<2> best_rotation = TooN::Identity;
  TooN::Vector<2> best_translation = TooN::Zeros;
  int tests = 0;
  for (int index : order) {
    const KeyFrame& k = map->keyframes[index];
    const KeyFrameTemplate* keyframe_template = k.relocalization_template.get();
    // Key frames of another video size (a map made on another device) cannot be compared.
    if (keyframe_template == nullptr || keyframe_template->width() != frame_template.width() ||
        keyframe_template->height() != frame_template.height() || k.id < 0) {
      continue;
    }
    if (template_retry_times.size() <= static_cast<std::size_t>(k.id)) {
      template_retry_times.resize(static_cast<std::size_t>(k.id) + 1, 0.0);
    }
    if (now - template_retry_times[k.id] < min_retry_time) continue;
    TooN::Matrix<2> rotation = template_start_rotation(accelerometer, k.gravity_acceleration);
    TooN::Vector<2> translation = TooN::Zeros;
    const double score = frame_template.align(*keyframe_template, rotation, translation);
    if (score >= ssd_threshold) template_retry_times[k.id] = now;
    if (score < best_score) {
      best = &k;
      best_score = score;
      best_rotation = rotation;
      best_translation = translation;
    }
    if (++tests >= max_test_per_frame) break;
  }
  if (best == nullptr) return;
  template_retry_times[best->id] = now;
  if (!(best_score < ssd_threshold) || !best->pyramid) return;
  const TooN::Vector<2> translation = level4_translation(
      best_rotation, best_translation, frame_template, best->pyramid->levels[kTemplateLevel].image);
  const std::optional<TooN::SE3<double>> pose =
      estimate_relocalization_pose(best_rotation, translation, *best);
  if (!pose) return;
  tracker->reset_pose(best->id, *pose);
  failure_count = kCountAfterTemplateMatch;
}

void VideoFrameAnalyzer::Impl::apply_planar_tracking_strategy() {
  retire_mapper();
  mapper = make_mapper ? make_mapper() : default_mapper();
  mapper->set_map(tracker->map(), false, true);
  if (map_expansion) return;
  const std::string strategy =
      vision::global_config.get_string("slam.planar_tracking_strategy", "onekeyframe");
  if (strategy == "continuous") {
    mapper->set_mode(kMapperModeContinuous);
  } else if (strategy == "onekeyframe") {
    mapper->set_mode(kMapperModeOneKeyFrame);
  }
}

void VideoFrameAnalyzer::Impl::load_map(std::shared_ptr<Map> map) {
  if (!map || closed) return;
  enter_idle();
  if (map_expansion) {
    mapper = make_mapper ? make_mapper() : default_mapper();
    mapper->set_map(map, true, true);
  } else {
    map->reset_planes();
    map->restore_main_plane();
  }
  reset_requested = false;
  const std::shared_ptr<Map> published = mapper ? mapper->published_map() : nullptr;
  tracker = std::make_unique<Tracker>(published ? published : map);
  machine.transition_to("track_slam_map");
}

void VideoFrameAnalyzer::load_map(std::shared_ptr<Map> map) {
  impl_->load_map(std::move(map));
}

}  // namespace slam
