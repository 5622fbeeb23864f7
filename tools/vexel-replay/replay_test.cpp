#include "tools/vexel-replay/replay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "platform/synthetic_sequence.h"
#include "sdk/core/testing/temp_directory.h"
#include "tools/vexel-replay/recording_sdk.h"

namespace replay {
namespace {

// A tiny synthetic grey sequence: frame_count frames of 32 x 24 at 30 Hz, motion at 100 Hz.
class TinySequence {
 public:
  explicit TinySequence(int frame_count) {
    platform::SyntheticSequenceOptions options;
    options.width = 32;
    options.height = 24;
    options.frame_count = frame_count;
    options.video_format = platform::kVideoGray;
    platform::SyntheticSequence(options).write(dir_.path());
    reader_ = std::make_unique<platform::SequenceReader>(dir_.path());
  }
  const platform::SequenceReader& reader() const { return *reader_; }

 private:
  util::testing::TempDirectory dir_;
  std::unique_ptr<platform::SequenceReader> reader_;
};

// The column-major model-view matrix of a plane-to-camera pose.
Matrix4 modelview_of(const TooN::SE3<double>& plane_to_camera) {
  Matrix4 m{};
  const TooN::Matrix<3> r = plane_to_camera.get_rotation().get_matrix();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m.m[4 * j + i] = static_cast<float>(r(i, j));
    m.m[12 + i] = static_cast<float>(plane_to_camera.get_translation()[i]);
  }
  m.m[15] = 1;
  return m;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Replay, CallsTheSdkInTheAppsOrder) {
  const TinySequence sequence(3);
  RecordingSdk sdk;
  sdk.revisions = {-1, 5, 5};
  sdk.progress = {0, 0.5f, 0.9995f};
  sdk.cloud_sizes = {0, 40};
  ReplayOptions options;
  options.start_mapping_frame = 1;
  options.load_map_path = "in.map";
  options.save_map_path = "out.map";
  std::ostringstream frames, trajectory, progress;
  run_replay(sdk, sequence.reader(), options, frames, trajectory, progress);

  const std::vector<std::string> frame_end = {
      "vexel_get_projection_matrix 0.04 100", "vexel_get_modelview_matrix", "vexel_get_state"};
  std::vector<std::string> expected = {
      "vexel_load_profiles iPhone4,1",
      "vexel_set_config_value vision.camera_parameters " + platform::base_camera_parameters(),
      "vexel_create 320 480 32 24 1 iPhone4,1", "vexel_get_context", "vexel_get_map_revision",
      "vexel_load_map in.map",
      // Frame 0: no map yet (-1), so the cloud is fetched; nothing to release before it.
      "vexel_on_device_motion_update", "vexel_on_accelerometer_update", "vexel_get_map_progress",
      "vexel_on_camera_frame", "vexel_get_map_revision", "vexel_get_point_cloud",
      "vexel_release_point_cloud null"};
  expected.insert(expected.end(), frame_end.begin(), frame_end.end());
  // Frame 1: the user starts mapping; a new revision brings a new cloud, the old goes.
  for (const char* call :
       {"vexel_start_initialization", "vexel_on_device_motion_update",
        "vexel_on_accelerometer_update", "vexel_get_map_progress", "vexel_on_camera_frame",
        "vexel_get_map_revision", "vexel_get_point_cloud", "vexel_release_point_cloud"}) {
    expected.push_back(call);
  }
  expected.insert(expected.end(), frame_end.begin(), frame_end.end());
  // Frame 2: the map is full, the revision unchanged and the cloud not empty: no refetch.
  for (const char* call :
       {"vexel_on_device_motion_update", "vexel_on_accelerometer_update", "vexel_get_map_progress",
        "vexel_disable_map_expansion", "vexel_on_camera_frame", "vexel_get_map_revision"}) {
    expected.push_back(call);
  }
  expected.insert(expected.end(), frame_end.begin(), frame_end.end());
  expected.push_back("vexel_release_point_cloud");
  expected.push_back("vexel_save_map out.map");
  EXPECT_EQ(sdk.calls, expected);
  EXPECT_EQ(sdk.live_clouds, 0);
}

TEST(Replay, ReportsStateCodesPosesAndTimes) {
  const TinySequence sequence(6);
  RecordingSdk sdk;
  sdk.states = {1, 2, 3, 4, 4, 5};
  sdk.revisions = {-1, -1, -1, 2, 2, 2};
  sdk.cloud_sizes = {0, 0, 0, 12};
  // Model-view of a camera at (1, 2, 3) in the plane frame, turned a quarter about z:
  // plane-to-camera rotation R = Rz(-90), translation -R c.
  const TooN::SO3<double> r(TooN::makeVector(0.0, 0.0, -M_PI / 2));
  const TooN::Vector<3> t = -(r * TooN::makeVector(1.0, 2.0, 3.0));
  sdk.modelviews = {modelview_of(TooN::SE3<double>(r, t))};
  ReplayOptions options;
  options.video_format = platform::kVideoBgra;
  std::ostringstream frames, trajectory, progress;
  const ReplaySummary summary =
      run_replay(sdk, sequence.reader(), options, frames, trajectory, progress);

  EXPECT_EQ(summary.frames, 6u);
  const std::array<std::size_t, 8> per_state = {0, 1, 1, 1, 2, 1, 0, 0};
  EXPECT_EQ(summary.frames_per_state, per_state);
  EXPECT_EQ(summary.tracked_frames, 2u);
  EXPECT_LE(summary.median_ms, summary.p95_ms);
  EXPECT_LE(summary.p95_ms, summary.max_ms);
  EXPECT_EQ(summary.aligned_poses, 2u);
  EXPECT_FALSE(summary.rms_position_error.has_value());  // two poses fix no similarity
  EXPECT_TRUE(progress.str().empty());                   // short runs stay quiet

  const std::vector<std::string> lines = lines_of(frames.str());
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0][0], '#');
  EXPECT_EQ(lines[1], "1.000000 1 -1 0");
  // Quaternion of a +90 degree turn about z: (0, 0, sin 45, cos 45).
  EXPECT_EQ(lines[4], "1.100000 4 2 12 1.000000 2.000000 3.000000 0.000000 0.000000 0.707107 "
                      "0.707107");
  EXPECT_EQ(lines[6], "1.166667 5 2 12");
  const std::vector<std::string> tum = lines_of(trajectory.str());
  ASSERT_EQ(tum.size(), 3u);
  EXPECT_EQ(tum[1], "1.100000 1.000000 2.000000 3.000000 0.000000 0.000000 0.707107 0.707107");
  EXPECT_NE(sdk.calls[2].find(" 2 "), std::string::npos);  // the format asked for reached create

  std::ostringstream printed;
  print_summary(summary, printed);
  EXPECT_NE(printed.str().find("  state 4 (map tracked): 2\n"), std::string::npos);
  EXPECT_NE(printed.str().find("RMS position error: not available (2 tracked poses"),
            std::string::npos);
}

TEST(Replay, MeasuresThePositionErrorAfterAligningTheTrajectoryOntoGroundTruth) {
  // The SDK's plane frame is the world turned, shifted and scaled by 1/2: the aligned error is
  // nil. Moving one tracked position by 4 cm leaves an error, at most 4 cm / sqrt(n).
  const TinySequence sequence(8);
  const TooN::SE3<double> world_to_plane(TooN::SO3<double>(TooN::makeVector(0.2, -0.4, 1.0)),
                                         TooN::makeVector(0.3, 0.1, -0.2));
  for (const double shift_m : {0.0, 0.04}) {
    RecordingSdk sdk;
    sdk.states = {4};
    for (int i = 0; i < 8; ++i) {
      TooN::SE3<double> camera_to_world = sequence.reader().ground_truth()[i].pose_camera_to_world;
      if (i == 3) {
        camera_to_world.get_translation()[0] += shift_m;
      }
      // Scale 1/2 applied to positions in the plane frame.
      TooN::SE3<double> camera_to_plane = world_to_plane * camera_to_world;
      camera_to_plane.get_translation() *= 0.5;
      sdk.modelviews.push_back(modelview_of(camera_to_plane.inverse()));
    }
    std::ostringstream frames, trajectory, progress;
    const ReplaySummary summary =
        run_replay(sdk, sequence.reader(), ReplayOptions{}, frames, trajectory, progress);
    ASSERT_TRUE(summary.rms_position_error.has_value());
    EXPECT_EQ(summary.aligned_poses, 8u);
    if (shift_m == 0) {
      EXPECT_LT(*summary.rms_position_error, 1e-5);
    } else {
      EXPECT_GT(*summary.rms_position_error, 0.005);
      EXPECT_LE(*summary.rms_position_error, shift_m / std::sqrt(8.0) + 1e-5);
    }
  }
}

}  // namespace
}  // namespace replay
