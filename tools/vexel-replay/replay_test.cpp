#include "tools/vexel-replay/replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/synthetic_sequence.h"
#include "sdk/core/png_writer.h"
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

// A hostile folder: frames of the wrong size or missing mid-sequence are left out with a
// message each, and the SDK is created on the first frame that reads, at its size.
TEST(Replay, SkipsFramesThatCannotBeReadWithAMessageAndGoesOn) {
  util::testing::TempDirectory dir;
  platform::SyntheticSequenceOptions options;
  options.width = 32;
  options.height = 24;
  options.frame_count = 6;
  options.video_format = platform::kVideoGray;
  platform::SyntheticSequence(options).write(dir.path());
  const platform::SequenceReader sequence(dir.path());
  const std::vector<unsigned char> small(4 * 4, 128);
  for (int i : {0, 3}) {
    vision::write_png_file(dir.file(sequence.frames()[i].image_path), small.data(), 4, 4, 1, 4);
  }
  std::remove(dir.file(sequence.frames()[4].image_path).c_str());

  RecordingSdk sdk;
  std::ostringstream frames, trajectory, progress;
  const ReplaySummary summary =
      run_replay(sdk, sequence, ReplayOptions(), frames, trajectory, progress);
  EXPECT_EQ(summary.frames, 3u);
  EXPECT_EQ(summary.skipped_frames, 3u);
  const std::vector<std::string> messages = lines_of(progress.str());
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].rfind("skipped frame 0: ", 0), 0u) << messages[0];
  EXPECT_EQ(messages[1].rfind("skipped frame 3: ", 0), 0u) << messages[1];
  EXPECT_EQ(messages[2].rfind("skipped frame 4: ", 0), 0u) << messages[2];
  EXPECT_EQ(sdk.frame_times, (std::vector<double>{sequence.frames()[1].time_seconds,
                                                  sequence.frames()[2].time_seconds,
                                                  sequence.frames()[5].time_seconds}));
  EXPECT_EQ(std::count_if(
                sdk.calls.begin(), sdk.calls.end(),
                [](const std::string& c) { return c.rfind("vexel_create 320 480 32 24", 0) == 0; }),
            1);
}

// Frames at 1.0 s + n / 30: tracking is lost at frames 2 and 6 and regained at frame 5.
TEST(Replay, ReportsEachLossOfTrackingAndWhenItWasRegained) {
  const TinySequence sequence(8);
  RecordingSdk sdk;
  sdk.states = {3, 4, 5, 5, 2, 4, 5, 5};
  sdk.modelviews = {modelview_of(TooN::SE3<double>())};
  std::ostringstream frames, trajectory, progress;
  const ReplaySummary summary =
      run_replay(sdk, sequence.reader(), ReplayOptions(), frames, trajectory, progress);
  ASSERT_EQ(summary.tracking_gaps.size(), 2u);
  EXPECT_NEAR(summary.tracking_gaps[0].lost_at, 1.0 + 2.0 / 30, 1e-6);
  ASSERT_TRUE(summary.tracking_gaps[0].regained_at.has_value());
  EXPECT_NEAR(*summary.tracking_gaps[0].regained_at, 1.0 + 5.0 / 30, 1e-6);
  EXPECT_NEAR(summary.tracking_gaps[1].lost_at, 1.0 + 6.0 / 30, 1e-6);
  EXPECT_FALSE(summary.tracking_gaps[1].regained_at.has_value());
  std::ostringstream printed;
  print_summary(summary, printed);
  EXPECT_NE(printed.str().find("tracking lost at 1.067 s, regained at 1.167 s (0.100 s)\n"),
            std::string::npos);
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
  options.config_values = {{"slam.keyframe_temporal_limit", "8"}};
  std::ostringstream frames, trajectory, progress;
  run_replay(sdk, sequence.reader(), options, frames, trajectory, progress);

  const std::vector<std::string> frame_end = {"vexel_get_projection_matrix 0.04 100",
                                              "vexel_get_modelview_matrix", "vexel_get_state"};
  std::vector<std::string> expected = {
      "vexel_load_profiles iPhone4,1",
      "vexel_set_config_value vision.camera_parameters " + platform::base_camera_parameters(),
      // Values asked for on the command line come after the profiles, before creation.
      "vexel_set_config_value slam.keyframe_temporal_limit 8",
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

TEST(Replay, HandsTheSdkEachFramesLatestSamplesAsTheyWereRecorded) {
  // Three 2 x 1 grey frames at 1, 2 and 3 s. The latest sample at or before each frame is
  // what the app would poll; after 2 s no sample comes, so frame 3 gets the last one again.
  util::testing::TempDirectory dir;
  util::testing::write_text_file(dir.file("sequence.conf"),
                                 "[video]\nwidth=2\nheight=1\nformat=1\n");
  util::testing::write_text_file(dir.file("rgb.txt"), "1 f.png\n2 f.png\n3 f.png\n");
  const unsigned char pixels[2] = {1, 2};
  vision::write_png_file(dir.file("f.png"), pixels, 2, 1, 1, 2);
  util::testing::write_text_file(dir.file("motion.txt"),
                                 "0.5 9 9 9 9 9 9 9 9 9\n"
                                 "1.0 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9\n"
                                 "1.5 8 8 8 8 8 8 8 8 8\n"
                                 "1.9 1 2 3 4 5 6 7 8 9\n");
  util::testing::write_text_file(dir.file("accelerometer.txt"),
                                 "1.2 0.7 0.7 0.7\n2.0 0.5 -0.25 1\n");
  const platform::SequenceReader reader(dir.path());
  RecordingSdk sdk;
  std::ostringstream frames, trajectory, progress;
  run_replay(sdk, reader, ReplayOptions{}, frames, trajectory, progress);

  using Motion = std::array<float, 9>;
  const Motion first = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
  const Motion latest = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(sdk.device_motion, (std::vector<Motion>{first, latest, latest}));
  // No accelerometer sample before the first frame: nothing is handed over for it.
  using Acceleration = std::array<float, 3>;
  const Acceleration a = {0.5f, -0.25f, 1};
  EXPECT_EQ(sdk.accelerometer, (std::vector<Acceleration>{a, a}));
  EXPECT_EQ(sdk.frame_times, (std::vector<double>{1, 2, 3}));
}

TEST(Replay, TimeStatisticsTakeTheMiddleAndTheNearestRank) {
  auto range = [](int n) {
    std::vector<double> v;
    for (int i = n; i >= 1; --i) v.push_back(i);  // descending: the order must not matter
    return v;
  };
  struct Case {
    std::vector<double> values;
    double median, p95, max;
  } cases[] = {
      {{}, 0, 0, 0},
      {{5}, 5, 5, 5},
      {{4, 1, 3, 2}, 2.5, 4, 4},  // even count: the mean of the middle two
      {range(20), 10.5, 19, 20},  // 95 % of 20 is 19 values
      {range(21), 11, 20, 21},    // 19.95 values round up to 20
      {range(100), 50.5, 95, 100},
  };
  for (const Case& c : cases) {
    const TimeStatistics t = time_statistics(c.values);
    EXPECT_EQ(t.median, c.median) << c.values.size() << " values";
    EXPECT_EQ(t.p95, c.p95) << c.values.size() << " values";
    EXPECT_EQ(t.max, c.max) << c.values.size() << " values";
  }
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
  EXPECT_EQ(lines[4],
            "1.100000 4 2 12 1.000000 2.000000 3.000000 0.000000 0.000000 0.707107 "
            "0.707107");
  EXPECT_EQ(lines[6], "1.166667 5 2 12");
  const std::vector<std::string> tum = lines_of(trajectory.str());
  ASSERT_EQ(tum.size(), 3u);
  EXPECT_EQ(tum[1], "1.100000 1.000000 2.000000 3.000000 0.000000 0.000000 0.707107 0.707107");
  EXPECT_NE(sdk.calls[2].find(" 2 "), std::string::npos);  // the format asked for reached create

  std::ostringstream printed;
  print_summary(summary, printed);
  EXPECT_NE(printed.str().find("  state 4 (map tracked): 2\n"), std::string::npos);
  ASSERT_EQ(summary.tracking_gaps.size(), 1u);
  EXPECT_NE(printed.str().find("tracking lost at 1.167 s, not regained\n"), std::string::npos);
  EXPECT_NE(printed.str().find("RMS position error: not available (2 tracked poses"),
            std::string::npos);
  ASSERT_TRUE(summary.seconds_to_first_tracked_map.has_value());
  EXPECT_NEAR(*summary.seconds_to_first_tracked_map, 0.1, 1e-6);  // frame 3 at 30 Hz
  EXPECT_NE(printed.str().find("First map tracked (state 4) after 0.100 s\n"), std::string::npos);
  EXPECT_FALSE(summary.save_map_ms.has_value());
  EXPECT_EQ(printed.str().find("vexel_save_map"), std::string::npos);
}

// A run told to stop a fixed stretch after the map is tracked hands over no further frame,
// whether tracking held or not, and still ends with its summary.
TEST(Replay, StopsAFixedNumberOfFramesAfterTheMapIsTracked) {
  const TinySequence sequence(8);
  RecordingSdk sdk;
  sdk.states = {2, 3, 3, 4, 5, 4, 4, 4};
  sdk.modelviews = {
      modelview_of(TooN::SE3<double>(TooN::SO3<double>(), TooN::makeVector(0.0, 0.0, 0.5)))};
  ReplayOptions options;
  options.stop_after_tracked_map_frames = 3;
  std::ostringstream frames, trajectory, progress;
  const ReplaySummary summary =
      run_replay(sdk, sequence.reader(), options, frames, trajectory, progress);
  EXPECT_EQ(summary.frames, 6u);
  EXPECT_EQ(summary.frames_from_first_tracked_map, 3u);
  EXPECT_EQ(summary.tracked_map_frames_from_first, 2u);
}

// In state 7 the SDK answers the identity model-view for a frame on which tracking the target
// failed: such a frame has no pose and stays out of the trajectory and the position error.
TEST(Replay, CountsATargetFrameWithoutAPoseApart) {
  const TinySequence sequence(4);
  RecordingSdk sdk;
  sdk.states = {6, 7, 7, 7};
  const Matrix4 seen =
      modelview_of(TooN::SE3<double>(TooN::SO3<double>(), TooN::makeVector(0.1, 0.0, 0.6)));
  Matrix4 identity{};
  for (int i = 0; i < 4; ++i) identity.m[5 * i] = 1;
  sdk.modelviews = {seen, seen, identity, seen};
  std::ostringstream frames, trajectory, progress;
  const ReplaySummary summary =
      run_replay(sdk, sequence.reader(), ReplayOptions{}, frames, trajectory, progress);

  EXPECT_EQ(summary.frames_per_state[7], 3u);
  EXPECT_EQ(summary.tracked_frames, 2u);
  EXPECT_EQ(summary.frames_without_pose, 1u);
  EXPECT_EQ(summary.aligned_poses, 2u);
  const std::vector<std::string> lines = lines_of(frames.str());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "1.066667 7 -1 0");
  EXPECT_EQ(lines_of(trajectory.str()).size(), 3u);  // header and two poses
  std::ostringstream printed;
  print_summary(summary, printed);
  EXPECT_NE(printed.str().find("without a pose (tracking failed on them): 1\n"), std::string::npos);
}

TEST(Replay, AMapTheSdkCannotLoadOrSaveEndsTheRun) {
  const TinySequence sequence(2);
  std::ostringstream frames, trajectory, progress;
  {
    RecordingSdk sdk;
    ReplayOptions options;
    options.save_map_path = "out.map";
    const ReplaySummary summary =
        run_replay(sdk, sequence.reader(), options, frames, trajectory, progress);
    ASSERT_TRUE(summary.save_map_ms.has_value());
    std::ostringstream printed;
    print_summary(summary, printed);
    EXPECT_NE(printed.str().find("vexel_save_map: "), std::string::npos);
    sdk.map_files_work = false;
    EXPECT_THROW(run_replay(sdk, sequence.reader(), options, frames, trajectory, progress),
                 std::runtime_error);
  }
  RecordingSdk sdk;
  sdk.map_files_work = false;
  ReplayOptions options;
  options.load_map_path = "in.map";
  EXPECT_THROW(run_replay(sdk, sequence.reader(), options, frames, trajectory, progress),
               std::runtime_error);
  EXPECT_EQ(sdk.calls.back(), "vexel_load_map in.map");  // no frame after the failed load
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

TEST(Replay, MeasuresPositionsInALoadedMapsFrameWithTheSavingRunsAlignment) {
  // Poses in a plane frame that is the world shifted by (1, 0, 0). The saving run's alignment
  // fits; one shifted by 10 cm more leaves exactly that error.
  const TinySequence sequence(6);
  const auto replay = [&](const ReplayOptions& options) {
    RecordingSdk sdk;
    sdk.states = {4};
    for (int i = 0; i < 6; ++i) {
      TooN::SE3<double> camera_to_plane = sequence.reader().ground_truth()[i].pose_camera_to_world;
      camera_to_plane.get_translation()[0] += 1;
      sdk.modelviews.push_back(modelview_of(camera_to_plane.inverse()));
    }
    std::ostringstream frames, trajectory, progress;
    return run_replay(sdk, sequence.reader(), options, frames, trajectory, progress);
  };
  const ReplaySummary saving = replay(ReplayOptions{});
  ASSERT_TRUE(saving.alignment.has_value());
  EXPECT_FALSE(saving.rms_position_error_in_map_frame.has_value());

  ReplayOptions options;
  options.map_alignment = parse_similarity(format_similarity(*saving.alignment));
  const ReplaySummary loading = replay(options);
  ASSERT_TRUE(loading.rms_position_error_in_map_frame.has_value());
  EXPECT_LT(*loading.rms_position_error_in_map_frame, 1e-5);

  options.map_alignment->translation[1] += 0.1;
  const ReplaySummary off = replay(options);
  EXPECT_NEAR(*off.rms_position_error_in_map_frame, 0.1, 1e-5);
  std::ostringstream printed;
  print_summary(off, printed);
  EXPECT_NE(printed.str().find("in the loaded map's frame"), std::string::npos);
}

}  // namespace
}  // namespace replay
