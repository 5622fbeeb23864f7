/*
 * Drives an SdkApi through a recorded sequence in the app's order: profiles and configuration
 * first, creation on the first readable frame, then for each frame the sensors, map progress, the
 * frame itself, a cloud refresh, the matrices and the state. Each frame writes a line to
 * frame_lines and, when tracked with a pose, a TUM line to trajectory. Poses with ground truth
 * close in time are fitted by a similarity at the end. The summary gathers counts per state,
 * tracking gaps, SDK timings, the position error and plane-origin estimates, and print_summary
 * renders it as text.
 */
#include "tools/vexel-replay/replay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "platform/synthetic_sequence.h"
#include "tools/vexel-replay/trajectory_alignment.h"

namespace replay {
namespace {

// The app's projection: near and far planes in SDK units.
constexpr float kNearPlane = 0.04f;
constexpr float kFarPlane = 100;
// The app stops growing the map once the progress reaches this.
constexpr float kFullMapProgress = 0.999f;
// Ground-truth stamps further than this from a frame's are not paired with it.
constexpr double kMaxTruthGapSeconds = 0.02;
// The SDK's state code for a map tracked steadily; leaving it is a loss of tracking.
constexpr int kMapTrackedState = 4;

// Camera-to-plane pose from the model-view matrix (plane to camera, column-major).
TooN::SE3<double> camera_in_plane(const Matrix4& modelview) {
  // Element (i, j) of a column-major matrix sits at m[4 * j + i] and the translation at m[12] to
  // m[14]; inverting the plane-to-camera transform gives the camera's pose in the plane.
  TooN::Matrix<3> r;
  TooN::Vector<3> t;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r(i, j) = modelview.m[4 * j + i];
    t[i] = modelview.m[12 + i];
  }
  return TooN::SE3<double>(TooN::SO3<double>(r), t).inverse();
}

// The SDK answers the identity for a frame it has no pose for: in state 7 that is a frame on
// which tracking the target failed (the state names the machine's state, not the frame's).
bool is_identity(const Matrix4& m) {
  // An exact comparison: the diagonal entries 0, 5, 10 and 15 are the indices divisible by 5, and
  // any other value, however small, means a pose.
  for (int i = 0; i < 16; ++i)
    if (m.m[i] != (i % 5 == 0 ? 1.0f : 0.0f)) return false;
  return true;
}

std::string format_pose(const TooN::SE3<double>& pose) {
  const TooN::Vector<3> p = pose.get_translation();
  const TooN::Vector<4> q = platform::rotation_to_quaternion(pose.get_rotation());
  std::string text;
  char number[40];
  for (double v : {p[0], p[1], p[2], q[0], q[1], q[2], q[3]}) {
    // Values that print as zero print without a sign.
    std::snprintf(number, sizeof number, "%.6f", std::fabs(v) < 5e-7 ? 0.0 : v);
    text += text.empty() ? number : std::string(" ") + number;
  }
  return text;
}

// Sleeps until seconds of wall time have passed since start.
void wait_for_frame_time(double seconds, std::chrono::steady_clock::time_point start) {
  // The negated test also skips NaN; zero or negative offsets, such as the first frame's, and
  // absurdly large ones go at once without sleeping.
  if (!(seconds > 0) || seconds > 1e6) return;
  std::this_thread::sleep_until(start +
                                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(seconds)));
}

}  // namespace

bool is_tracked_state(int state) {
  // 4 is a tracked map and 7 a tracked image target, the two states with a pose.
  return state == 4 || state == 7;
}

TimeStatistics time_statistics(std::vector<double> values) {
  TimeStatistics result;
  if (values.empty()) return result;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // For {1, 2, 3, 4} the median is (2 + 3) / 2 = 2.5.
  result.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  // Nearest rank, in whole numbers: the smallest value with at least 95 % at or below it.
  result.p95 = values[(95 * n + 99) / 100 - 1];
  result.max = values.back();
  return result;
}

ReplaySummary run_replay(SdkApi& sdk, const platform::SequenceReader& sequence,
                         const ReplayOptions& options, std::ostream& frame_lines,
                         std::ostream& trajectory, std::ostream& progress) {
  const platform::SequenceInfo& info = sequence.info();
  const int format = options.video_format >= 0 ? options.video_format : info.video_format;
  const std::string model = options.device_model.empty() ? info.device_model : options.device_model;
  std::size_t count = sequence.frame_count();
  // max_frames 0 means the whole sequence.
  if (options.max_frames > 0) count = std::min(count, options.max_frames);

  // Start-up, then creation on the first frame, as the app does them.
  sdk.load_profiles(model);
  // Set only when the sequence has camera parameters; values given with --set are applied after
  // it.
  if (!info.camera_parameters.empty()) {
    sdk.set_config_value("vision.camera_parameters", info.camera_parameters);
  }
  for (const auto& [key, value] : options.config_values) sdk.set_config_value(key, value);

  frame_lines << "# time state revision points [tx ty tz qx qy qz qw of the camera in the plane "
                 "frame, when tracked]\n";
  trajectory << "# time tx ty tz qx qy qz qw\n";

  ReplaySummary summary;
  std::vector<double> frame_ms, tracked_ms;
  std::vector<TooN::Vector<3>> estimated, truth;
  // Per tracked frame with ground truth: the plane origin in the camera, the true camera pose.
  std::vector<std::pair<TooN::Vector<3>, TooN::SE3<double>>> anchor_views;
  // Used only for the anchor window below, when the sequence's time span cannot be measured.
  double frames_per_second = 30;
  std::optional<platform::MotionSample> motion;
  std::optional<platform::AccelerometerSample> accelerometer;
  PointCloud cloud;
  // Set right after creation, so a first frame that brings no new revision still fetches a cloud
  // when the revision is -1 or the cloud is empty.
  int cloud_revision = -1;
  double first_frame_time = 0;
  int previous_state = -1;

  bool created = false;
  const auto clock_start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    // A frame that cannot be read (a missing or broken image, the wrong size) is left out,
    // as a phone drops a frame: the SDK sees the next good one.
    platform::SequenceFrame frame;
    // A skipped frame is not counted in summary.frames but its index is used up, so
    // start_mapping_frame names a sequence index; if it lands on a skipped frame, initialisation
    // is never started.
    try {
      frame = sequence.read_frame(i, format);
    } catch (const platform::SequenceError& e) {
      ++summary.skipped_frames;
      progress << "skipped frame " << i << ": " << e.what() << '\n';
      continue;
    }
    // Creation waits for a readable frame because it needs the video width and height, and its
    // time stamp becomes the zero for the real-time pace and the time to the first map.
    if (!created) {
      created = true;
      first_frame_time = frame.time_seconds;
      sdk.create(options.viewport_width, options.viewport_height, frame.width, frame.height, format,
                 model);
      sdk.get_context();
      cloud_revision = sdk.get_map_revision();
      // A map that cannot be loaded throws out of run_replay before any frame is handed over.
      if (!options.load_map_path.empty() && !sdk.load_map(options.load_map_path)) {
        throw std::runtime_error("cannot load the map " + options.load_map_path);
      }
      if (!options.target_path.empty()) {
        sdk.add_image_target("target", options.target_path,
                             static_cast<float>(options.target_width_m), 0.0f);
        sdk.activate_image_target("target");
      }
    }
    // The wait comes before the frame timer starts, so sleeping never counts as SDK time.
    if (options.real_time) wait_for_frame_time(frame.time_seconds - first_frame_time, clock_start);
    // The app polls the sensors once per frame: the latest sample is what it hands over.
    if (!frame.motion.empty()) motion = frame.motion.back();
    if (!frame.accelerometer.empty()) accelerometer = frame.accelerometer.back();

    const auto start = std::chrono::steady_clock::now();
    // Called before the sensors and the frame of that index; -1 never matches.
    if (static_cast<long long>(i) == options.start_mapping_frame) sdk.start_initialization();
    if (motion) {
      const TooN::Vector<3>& u = motion->user_acceleration_g;
      const TooN::Vector<3>& r = motion->rotation_rate_rad_per_s;
      const TooN::Vector<3>& g = motion->gravity_g;
      sdk.on_device_motion_update(float(u[0]), float(u[1]), float(u[2]), float(r[0]), float(r[1]),
                                  float(r[2]), float(g[0]), float(g[1]), float(g[2]));
    }
    if (accelerometer) {
      const TooN::Vector<3>& a = accelerometer->acceleration_g;
      sdk.on_accelerometer_update(float(a[0]), float(a[1]), float(a[2]));
    }
    // Checked every frame, as the app does: a full map keeps being told to stop growing.
    if (sdk.get_map_progress() >= kFullMapProgress) sdk.disable_map_expansion();
    sdk.on_camera_frame(frame.pixels.data(), frame.time_seconds);
    const int revision = sdk.get_map_revision();
    // The app refetches on a new revision, without a map, and while its cloud is empty; the
    // previous cloud (null too) is released after the new one is taken.
    if (revision != cloud_revision || revision == -1 || cloud.size == 0) {
      const PointCloud previous = cloud;
      cloud = sdk.get_point_cloud();
      sdk.release_point_cloud(previous);
      cloud_revision = revision;
    }
    const Matrix4 projection = sdk.get_projection_matrix(kNearPlane, kFarPlane);
    const Matrix4 modelview = sdk.get_modelview_matrix();
    const int state = sdk.get_state();
    // Covers the calls from start_initialization to get_state, excluding reading the frame and the
    // real-time wait.
    frame_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());

    // The callback sees each frame's draw data before the summary counts it.
    if (options.on_frame) options.on_frame(FrameDraw{frame, projection, modelview, state});
    ++summary.frames;
    // Measured from the first handed-over frame's stamp; from then on every frame, the first
    // tracked one included, counts in frames_from_first_tracked_map, and those in state 4 count as
    // tracked too.
    if (state == kMapTrackedState && !summary.seconds_to_first_tracked_map) {
      summary.seconds_to_first_tracked_map = frame.time_seconds - first_frame_time;
    }
    if (summary.seconds_to_first_tracked_map) {
      ++summary.frames_from_first_tracked_map;
      if (state == kMapTrackedState) {
        ++summary.tracked_map_frames_from_first;
        tracked_ms.push_back(frame_ms.back());
      }
    }
    // A gap opens when state 4 is left, even for state 7, and closes on the next frame back in 4:
    // states 4, 5, 5, 4 at 1.0, 1.1, 1.2 and 1.3 s give lost at 1.1 s, regained at 1.3 s.
    if (previous_state == kMapTrackedState && state != kMapTrackedState) {
      summary.tracking_gaps.push_back({frame.time_seconds, std::nullopt});
    } else if (state == kMapTrackedState && !summary.tracking_gaps.empty() &&
               !summary.tracking_gaps.back().regained_at) {
      summary.tracking_gaps.back().regained_at = frame.time_seconds;
    }
    previous_state = state;
    // States outside the table's range are not counted.
    if (state >= 0 && state < static_cast<int>(summary.frames_per_state.size())) {
      ++summary.frames_per_state[state];
    }
    char head[100];
    std::snprintf(head, sizeof head, "%.6f %d %d %u", frame.time_seconds, state, revision,
                  cloud.size);
    frame_lines << head;
    // An identity model-view in a tracked state is a frame the SDK had no pose for: it is counted
    // apart and gets no pose text or trajectory line.
    if (is_tracked_state(state) && is_identity(modelview)) {
      ++summary.frames_without_pose;
    } else if (is_tracked_state(state)) {
      ++summary.tracked_frames;
      const TooN::SE3<double> pose = camera_in_plane(modelview);
      const std::string text = format_pose(pose);
      frame_lines << ' ' << text;
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "%.6f ", frame.time_seconds);
      trajectory << stamp << text << '\n';
      // Only frames with a ground-truth stamp within 0.02 s join the fit; target-tracked frames
      // (state 7) join the fit but not the plane-origin estimate.
      if (const platform::GroundTruthPose* g =
              sequence.ground_truth_near(frame.time_seconds, kMaxTruthGapSeconds)) {
        estimated.push_back(pose.get_translation());
        truth.push_back(g->pose_camera_to_world.get_translation());
        if (state == kMapTrackedState) {
          // The model-view translation is the plane origin in camera coordinates.
          anchor_views.emplace_back(
              TooN::makeVector(modelview.m[12], modelview.m[13], modelview.m[14]),
              g->pose_camera_to_world);
        }
      }
    }
    frame_lines << '\n';
    // Progress is reported only on sequences of 300 frames or more, every 100 frames.
    if (count >= 300 && (i + 1) % 100 == 0) {
      progress << "replayed " << (i + 1) << " of " << count << " frames\n" << std::flush;
    }
    // The count includes the first tracked frame, so with a limit of 30 the loop stops right after
    // the 30th frame from it.
    if (options.stop_after_tracked_map_frames > 0 &&
        summary.frames_from_first_tracked_map >= options.stop_after_tracked_map_frames) {
      break;
    }
  }
  // The size of the last fetched cloud; the cloud is released afterwards only when it has a
  // handle.
  summary.final_points = cloud.size;
  summary.final_keyframes = sdk.keyframe_count();
  if (cloud.handle != nullptr) sdk.release_point_cloud(cloud);
  if (!options.save_map_path.empty()) {
    const auto start = std::chrono::steady_clock::now();
    const bool saved = sdk.save_map(options.save_map_path);
    summary.save_map_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!saved) throw std::runtime_error("cannot save the map to " + options.save_map_path);
  }

  // Empty lists, as when no frame reached state 4, leave the statistics at their defaults.
  const TimeStatistics times = time_statistics(std::move(frame_ms));
  summary.median_ms = times.median;
  summary.p95_ms = times.p95;
  summary.max_ms = times.max;
  const TimeStatistics tracked_times = time_statistics(std::move(tracked_ms));
  summary.tracked_median_ms = tracked_times.median;
  summary.tracked_p95_ms = tracked_times.p95;
  summary.tracked_max_ms = tracked_times.max;
  summary.aligned_poses = estimated.size();
  // When no similarity can be fitted, the error and plane-origin fields stay empty; the error in a
  // loaded map's frame below uses the given alignment and needs only paired poses.
  summary.alignment = align_similarity(estimated, truth);
  if (summary.alignment) {
    summary.rms_position_error = rms_error(*summary.alignment, estimated, truth);
    if (count > 1) {
      // The rate comes from the sequence's stamps over the replayed range, skipped frames
      // included: 301 frames over 10 s give 30 per second.
      const double span =
          sequence.frames()[count - 1].time_seconds - sequence.frames().front().time_seconds;
      if (span > 0) frames_per_second = (count - 1) / span;
    }
    // Frames in one second, at least 1: 29.97 per second gives 30.
    const std::size_t second = std::max<std::size_t>(1, std::lround(frames_per_second));
    const double scale = summary.alignment->scale;
    // Each plane origin seen from the camera is scaled into ground-truth units by the fitted
    // scale, mapped into the world by the true camera pose, and the results are averaged.
    const auto anchor_over = [&](std::size_t begin, std::size_t end) {
      TooN::Vector<3> sum = TooN::Zeros;
      for (std::size_t i = begin; i < end; ++i) {
        sum += anchor_views[i].second * (scale * anchor_views[i].first);
      }
      return sum / static_cast<double>(end - begin);
    };
    // Needs at least one second of state-4 frames with ground truth; with less than two seconds
    // the first and last windows overlap.
    if (anchor_views.size() >= second) {
      summary.anchor_first = anchor_over(0, second);
      summary.anchor_last = anchor_over(anchor_views.size() - second, anchor_views.size());
    }
  }
  if (options.map_alignment && !estimated.empty()) {
    summary.rms_position_error_in_map_frame = rms_error(*options.map_alignment, estimated, truth);
  }
  return summary;
}

void print_summary(const ReplaySummary& summary, std::ostream& out) {
  static const char* const kStateNames[] = {"no instance",
                                            "no frame or camera model yet",
                                            "idle",
                                            "initialising a map",
                                            "map tracked",
                                            "map not tracked",
                                            "scanning for image targets",
                                            "image target tracked"};
  char line[200];
  out << "frames: " << summary.frames << '\n';
  if (summary.skipped_frames > 0) {
    out << "frames skipped as unreadable: " << summary.skipped_frames << '\n';
  }
  for (std::size_t s = 0; s < summary.frames_per_state.size(); ++s) {
    if (summary.frames_per_state[s] == 0) continue;
    std::snprintf(line, sizeof line, "  state %zu (%s): %zu\n", s, kStateNames[s],
                  summary.frames_per_state[s]);
    out << line;
  }
  // Gaps print in the order they opened; only the last one can be unregained.
  for (const TrackingGap& gap : summary.tracking_gaps) {
    if (gap.regained_at) {
      std::snprintf(line, sizeof line, "tracking lost at %.3f s, regained at %.3f s (%.3f s)\n",
                    gap.lost_at, *gap.regained_at, *gap.regained_at - gap.lost_at);
    } else {
      std::snprintf(line, sizeof line, "tracking lost at %.3f s, not regained\n", gap.lost_at);
    }
    out << line;
  }
  if (summary.frames_without_pose > 0) {
    std::snprintf(line, sizeof line,
                  "frames in a tracked state without a pose (tracking failed on them): %zu\n",
                  summary.frames_without_pose);
    out << line;
  }
  std::snprintf(line, sizeof line,
                "SDK time per frame: median %.2f ms, 95th percentile %.2f ms, maximum %.2f ms\n",
                summary.median_ms, summary.p95_ms, summary.max_ms);
  out << line;
  if (summary.rms_position_error) {
    std::snprintf(line, sizeof line,
                  "RMS position error after similarity alignment: %.4f (%zu tracked poses)\n",
                  *summary.rms_position_error, summary.aligned_poses);
  } else {
    std::snprintf(line, sizeof line,
                  "RMS position error: not available (%zu tracked poses with ground truth)\n",
                  summary.aligned_poses);
  }
  out << line;
  if (summary.rms_position_error_in_map_frame) {
    std::snprintf(line, sizeof line,
                  "RMS position error in the loaded map's frame, with the saving run's alignment: "
                  "%.4f\n",
                  *summary.rms_position_error_in_map_frame);
    out << line;
  }
  if (summary.anchor_first && summary.anchor_last) {
    const TooN::Vector<3>& a = *summary.anchor_first;
    const TooN::Vector<3>& b = *summary.anchor_last;
    std::snprintf(line, sizeof line,
                  "Plane origin in the ground truth's world: %.4f %.4f %.4f over the first second "
                  "tracked, %.4f %.4f %.4f over the last\n",
                  a[0], a[1], a[2], b[0], b[1], b[2]);
    out << line;
  }
  if (summary.seconds_to_first_tracked_map) {
    std::snprintf(line, sizeof line, "First map tracked (state 4) after %.3f s\n",
                  *summary.seconds_to_first_tracked_map);
    out << line;
  }
  if (summary.save_map_ms) {
    std::snprintf(line, sizeof line, "vexel_save_map: %.1f ms\n", *summary.save_map_ms);
    out << line;
  }
}

}  // namespace replay
