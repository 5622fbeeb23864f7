// Replays a sequence directory through the tracking SDK exactly as the app drives it: at
// start-up the profiles and the sequence's camera parameters, on the first frame the SDK's
// creation, then for every frame the latest device-motion and accelerometer samples, the map
// progress, the frame, the map revision (and the point cloud when it changed), projection and
// model-view. Per frame it writes one line and keeps the SDK's time; the summary counts frames
// per state code, gives the time statistics, each loss of map tracking with the time it was
// regained and, with ground truth, the RMS position error after a similarity alignment. Runs
// on the caller's thread.
#pragma once

#include <TooN/TooN.h>

#include <array>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/sequence_reader.h"
#include "tools/vexel-replay/sdk_api.h"
#include "tools/vexel-replay/trajectory_alignment.h"

namespace replay {

// One replayed frame with what the app draws it with.
struct FrameDraw {
  const platform::SequenceFrame& frame;
  Matrix4 projection, modelview;
  int state;
};

struct ReplayOptions {
  int video_format = -1;     // -1: the sequence's own
  std::string device_model;  // empty: the sequence's own
  // Configuration values set after the profiles are loaded, in order (key, value).
  std::vector<std::pair<std::string, std::string>> config_values;
  int viewport_width = 320;
  int viewport_height = 480;
  int start_mapping_frame = -1;  // frame before which vexel_start_initialization runs; -1 never
  std::string load_map_path;     // loaded right after creation when not empty
  std::string save_map_path;     // saved after the last frame when not empty
  std::size_t max_frames = 0;    // 0: every frame
  // The run ends once this many frames have been replayed from the first in state 4 on
  // (0: never), so a run on a slow machine still ends a fixed stretch after the map is tracked.
  std::size_t stop_after_tracked_map_frames = 0;
  // Hand each frame over no sooner than its time stamp says (after the first frame), as a
  // camera does: the SDK's threads then get the wall time they would have on a device.
  bool real_time = false;
  // The alignment of the loaded map's plane frame onto ground truth from the run that saved
  // it: positions are then also measured in that frame, without fitting a new alignment.
  std::optional<Similarity> map_alignment;
  // An image-target descriptor file added and activated right after creation (empty: none),
  // with the picture's physical width in metres.
  std::string target_path;
  double target_width_m = 0.24;
  // Called after the SDK's work on each frame, outside its timing (the AR frames).
  std::function<void(const FrameDraw&)> on_frame;
};

// A stretch without map tracking (state 4) after it had been reached, in sequence time.
struct TrackingGap {
  double lost_at = 0;                 // first frame out of state 4
  std::optional<double> regained_at;  // first frame back in state 4; empty when never
};

struct ReplaySummary {
  std::size_t frames = 0;          // frames handed to the SDK
  std::size_t skipped_frames = 0;  // frames that could not be read, each reported on progress
  std::array<std::size_t, 8> frames_per_state{};  // index: SDK state code 0 to 7
  double median_ms = 0, p95_ms = 0, max_ms = 0;   // SDK time per frame
  std::size_t tracked_frames = 0;                 // frames in a tracked state with a pose
  // Frames in a tracked state whose model-view held no pose (the identity): the SDK's answer
  // for a frame on which tracking failed; left out of the position error.
  std::size_t frames_without_pose = 0;
  std::size_t aligned_poses = 0;             // tracked frames with ground truth
  std::optional<double> rms_position_error;  // in ground-truth units, after alignment
  std::vector<TrackingGap> tracking_gaps;    // in the order they began
  std::optional<Similarity> alignment;       // the one fitted to this run's tracked poses
  // With ReplayOptions::map_alignment: the RMS position error under that alignment.
  std::optional<double> rms_position_error_in_map_frame;
  // Sequence time from the first frame to the first one in state 4 (map tracked).
  std::optional<double> seconds_to_first_tracked_map;
  std::optional<double> save_map_ms;  // time of vexel_save_map, when asked for
  // From the first frame in state 4 on: how many frames there were and how many were in it.
  std::size_t frames_from_first_tracked_map = 0, tracked_map_frames_from_first = 0;
  double tracked_median_ms = 0, tracked_p95_ms = 0, tracked_max_ms = 0;  // frames in state 4
  // Where the plane frame's origin (a world anchored to the map) stands in the ground truth's
  // world, averaged over the first and the last second of tracked frames: each frame's
  // model-view places it in the camera, the true camera pose and the fitted scale place it in
  // the world. A map whose frame stays put keeps it in one place across runs.
  std::optional<TooN::Vector<3>> anchor_first, anchor_last;
  unsigned final_points = 0;  // in the last point cloud
  int final_keyframes = -1;   // after the last frame; -1 when the SDK cannot tell
};

struct TimeStatistics {
  double median = 0, p95 = 0, max = 0;  // 0 for no values
};
// The median (the mean of the middle two for an even count), the 95th percentile by nearest
// rank (the smallest value with at least 95 % of the values at or below it) and the maximum.
TimeStatistics time_statistics(std::vector<double> values);

// States in which the SDK's model-view matrix holds a tracked camera pose, unless it is the
// identity (state 7 on a frame where tracking the target failed).
bool is_tracked_state(int state);

// Runs the whole replay. frame_lines gets "# ..." then one line per frame: time, state code,
// map revision, point count and, when tracked, the camera's position and orientation
// (tx ty tz qx qy qz qw) in the SDK's plane frame. trajectory gets the tracked poses in the
// TUM layout (time tx ty tz qx qy qz qw). progress gets a line every 100 frames of long runs.
// A frame that cannot be read is skipped with a line on progress; a map that the SDK fails to
// load or save ends the run with std::runtime_error.
ReplaySummary run_replay(SdkApi& sdk, const platform::SequenceReader& sequence,
                         const ReplayOptions& options, std::ostream& frame_lines,
                         std::ostream& trajectory, std::ostream& progress);

void print_summary(const ReplaySummary& summary, std::ostream& out);

}  // namespace replay
