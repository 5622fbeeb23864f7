/*
 * Checks VideoFrameAnalyzer's state changes and motion decision through its public calls only. The
 * fixture builds the camera model from a value in the global config. Its frame helper feeds one
 * uniform grey image with optional accelerometer, rotation-rate and user-acceleration samples.
 * Requests for initialisation take effect on the next processed frame, while reset acts at once.
 * The motion tests count how many consecutive samples it takes for device_moving to change.
 */
#include "sdk/core/video_frame_analyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sdk/core/config_store.h"

namespace slam {
namespace {

using Vector3f = TooN::Vector<3, float>;
using OptionalVector3f = VideoFrameAnalyzer::OptionalVector3f;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

class VideoFrameAnalyzerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The global config is shared by every test, so each SetUp writes the same camera parameters
    // before the analyzer builds its model from them.
    vision::global_config.set_string("vision.camera_parameters", "0.9;0;1.3333333;0.5;0.5");
    analyzer.update_camera_model(kWidth, kHeight, 127);
  }

  void frame(const OptionalVector3f& accelerometer = std::nullopt,
             const OptionalVector3f& rotation_rate = std::nullopt,
             const OptionalVector3f& user_acceleration = std::nullopt) {
    // Each frame uses the same image and a 1/30 s step, so only the three sensor vectors differ
    // between calls.
    analyzer.process_frame(pixels.data(), 1.0 / 30, 1, kWidth, kHeight, accelerometer,
                           rotation_rate, user_acceleration, std::nullopt, false, 0);
  }

  // 64 × 48 = 3072 bytes, one mid-grey byte per pixel.
  std::vector<unsigned char> pixels = std::vector<unsigned char>(kWidth * kHeight, 128);
  VideoFrameAnalyzer analyzer;
};

TEST_F(VideoFrameAnalyzerTest, StartsIdleAndReportsNoFrameYet) {
  EXPECT_STREQ(analyzer.state_name(), "idle");
  EXPECT_EQ(analyzer.state_code(), 1);
  // Before any sensor sample the analyzer reports the device as moving.
  EXPECT_TRUE(analyzer.device_moving());
}

TEST_F(VideoFrameAnalyzerTest, InitialisationRequestStartsFromIdleAndStopsFromAnyOtherState) {
  analyzer.request_initialization();
  EXPECT_STREQ(analyzer.state_name(), "idle");  // pending until the next frame
  frame();
  EXPECT_STREQ(analyzer.state_name(), "track_initial_features");
  // Outside idle, a request is a stop, which again waits for the next frame.
  analyzer.request_initialization();
  frame();
  EXPECT_STREQ(analyzer.state_name(), "idle");
}

TEST_F(VideoFrameAnalyzerTest, ResetReturnsToIdleAtOnceAndDropsAPendingInitialisation) {
  analyzer.request_initialization();
  frame();
  ASSERT_STREQ(analyzer.state_name(), "track_initial_features");
  analyzer.request_initialization();
  // The reset lands before the frame that would have acted on the pending request, so that request
  // is lost.
  analyzer.reset();
  EXPECT_STREQ(analyzer.state_name(), "idle");
  frame();
  EXPECT_STREQ(analyzer.state_name(), "idle");
  // The reset is spent: a later request starts initialisation again.
  analyzer.request_initialization();
  frame();
  EXPECT_STREQ(analyzer.state_name(), "track_initial_features");
}

TEST_F(VideoFrameAnalyzerTest, StillnessNeedsFiveDeviceMotionSamplesOrThreeAccelerometerSamples) {
  const Vector3f still_user_acceleration = TooN::makeVector(0.01f, 0.01f, 0.01f);
  const Vector3f still_rotation = TooN::makeVector(0.1f, 0.1f, 0.1f);
  const Vector3f at_rest = TooN::makeVector(0.0f, 0.0f, 0.0f);
  struct Case {
    const char* name;
    OptionalVector3f accelerometer, rotation_rate, user_acceleration;
    int samples_to_still;
  } cases[] = {
      {"device motion", std::nullopt, still_rotation, still_user_acceleration, 5},
      // Device motion wins over the accelerometer when both are given.
      {"device motion and accelerometer", at_rest, still_rotation, still_user_acceleration, 5},
      // The filter starts at zero, so a zero sample is still from the first one.
      {"accelerometer only", at_rest, std::nullopt, std::nullopt, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new analyzer per case keeps one case's filter and sample counts from carrying into the
    // next.
    VideoFrameAnalyzer fresh;
    fresh.update_camera_model(kWidth, kHeight, 127);
    for (int i = 1; i <= c.samples_to_still; ++i) {
      fresh.process_frame(pixels.data(), 0.03, 1, kWidth, kHeight, c.accelerometer,
                          c.rotation_rate, c.user_acceleration, std::nullopt, false, 0);
      // In the device-motion cases, samples 1 to 4 expect moving and sample 5 expects still; the
      // accelerometer case turns still at sample 3.
      EXPECT_EQ(fresh.device_moving(), i < c.samples_to_still) << "sample " << i;
    }
  }
}

TEST_F(VideoFrameAnalyzerTest, AnyComponentAtTheLimitCountsAsMoving) {
  const Vector3f small = TooN::makeVector(0.01f, 0.01f, 0.01f);
  const Vector3f slow = TooN::makeVector(0.1f, 0.1f, 0.1f);
  for (int i = 0; i < 5; ++i) frame(std::nullopt, slow, small);
  ASSERT_FALSE(analyzer.device_moving());
  const Vector3f turning = TooN::makeVector(0.1f, -0.2f, 0.1f);
  // The -0.2 component alone makes these samples moving, and it takes five of them in a row to
  // turn the decision back.
  for (int i = 1; i <= 5; ++i) {
    frame(std::nullopt, turning, small);
    EXPECT_EQ(analyzer.device_moving(), i == 5) << "sample " << i;
  }
}

TEST_F(VideoFrameAnalyzerTest, SteadyAccelerometerBecomesStillOnceTheFilterCatchesUp) {
  // The filter halves its distance to a constant 1 g each sample: 0.5, 0.25, ... 0.0156 at
  // the sixth, the first below 0.02; three such samples make the decision.
  const Vector3f gravity_only = TooN::makeVector(0.0f, 0.0f, 1.0f);
  // Samples 6, 7 and 8 are under the threshold, so moving is expected through sample 7 and still
  // from sample 8.
  for (int i = 1; i <= 8; ++i) {
    frame(gravity_only);
    EXPECT_EQ(analyzer.device_moving(), i < 8) << "sample " << i;
  }
}

TEST_F(VideoFrameAnalyzerTest, WithoutSensorsTheMotionDecisionKeepsItsValue) {
  // With no sensor samples the initial true is never replaced.
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_TRUE(analyzer.device_moving());
}

TEST_F(VideoFrameAnalyzerTest, KeepsTheFirstCameraFactoryWhenTheSizeChanges) {
  const vision::CameraModel first = analyzer.camera_model();
  EXPECT_EQ(first.width, kWidth);
  // The doubled size is ignored: width and fx stay those of the first model.
  analyzer.update_camera_model(2 * kWidth, 2 * kHeight, 127);
  EXPECT_EQ(analyzer.camera_model().width, kWidth);
  EXPECT_EQ(analyzer.camera_model().fx, first.fx);
}

TEST_F(VideoFrameAnalyzerTest, AnswersWithoutTrackerOrMapper) {
  EXPECT_EQ(analyzer.tracker(), nullptr);
  EXPECT_EQ(analyzer.mapper_progress(), 0.0f);
  // With no mapper, any id, here 12345, counts as a base map point.
  EXPECT_TRUE(analyzer.is_base_map_point(12345));
  EXPECT_FALSE(analyzer.is_main_plane_horizontal());
  EXPECT_TRUE(analyzer.initial_features().empty());
  // coverage_gaps points to four values, all zero when nothing has been mapped.
  const double* gaps = analyzer.coverage_gaps();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(gaps[i], 0.0);
}

}  // namespace
}  // namespace slam
