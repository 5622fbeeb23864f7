/*
 * Tests the analyzer's frame-thread behaviour without a tracker or mapper. It covers state changes
 * from initialisation requests and reset, the debounced motion decision and the fixed camera-model
 * size. It also covers pyramid building for each video format, pyramid reuse and the defaults of
 * the query methods. The fixture puts camera parameters into the global config and fixes the model
 * at 64 by 48. frame() sends a uniform grey frame at 1/30 s with the chosen sensor samples.
 */
#include "sdk/engine/video_frame_analyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sdk/core/config_store.h"
#include "sdk/vision/pyramid.h"

namespace slam {
namespace {

using Vector3f = TooN::Vector<3, float>;
using OptionalVector3f = VideoFrameAnalyzer::OptionalVector3f;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

class VideoFrameAnalyzerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the first update_camera_model, which fixes the factory's size for the rest of the
    // test.
    vision::global_config.set_string("vision.camera_parameters", "0.9;0;1.3333333;0.5;0.5");
    analyzer.update_camera_model(kWidth, kHeight, 127);
  }

  // Format 1 (grey bytes), no gravity sample, bias correction off and camera parameter 0; absent
  // sensors leave the motion decision alone.
  void frame(const OptionalVector3f& accelerometer = std::nullopt,
             const OptionalVector3f& rotation_rate = std::nullopt,
             const OptionalVector3f& user_acceleration = std::nullopt) {
    analyzer.process_frame(pixels.data(), 1.0 / 30, 1, kWidth, kHeight, accelerometer,
                           rotation_rate, user_acceleration, std::nullopt, false, 0);
  }

  // Uniform grey 128, the value the reuse test expects in a held pyramid.
  std::vector<unsigned char> pixels = std::vector<unsigned char>(kWidth * kHeight, 128);
  VideoFrameAnalyzer analyzer;
};

TEST_F(VideoFrameAnalyzerTest, StartsIdleAndReportsNoFrameYet) {
  EXPECT_STREQ(analyzer.state_name(), "idle");
  // 1 because no frame has arrived yet, although the state is idle; moving starts true.
  EXPECT_EQ(analyzer.state_code(), 1);
  EXPECT_TRUE(analyzer.device_moving());
}

TEST_F(VideoFrameAnalyzerTest, InitialisationRequestStartsFromIdleAndStopsFromAnyOtherState) {
  analyzer.request_initialization();
  EXPECT_STREQ(analyzer.state_name(), "idle");  // pending until the next frame
  frame();
  // The first frame's dispatch takes the request from idle into track_initial_features.
  EXPECT_STREQ(analyzer.state_name(), "track_initial_features");
  analyzer.request_initialization();
  frame();
  // A request outside idle toggles back to idle.
  EXPECT_STREQ(analyzer.state_name(), "idle");
}

TEST_F(VideoFrameAnalyzerTest, ResetReturnsToIdleAtOnceAndDropsAPendingInitialisation) {
  analyzer.request_initialization();
  frame();
  ASSERT_STREQ(analyzer.state_name(), "track_initial_features");
  analyzer.request_initialization();
  // reset drops the pending request made just before it.
  analyzer.reset();
  EXPECT_STREQ(analyzer.state_name(), "idle");
  frame();
  // The reset handled on this frame leaves the state idle with no request left.
  EXPECT_STREQ(analyzer.state_name(), "idle");
  // The reset is spent: a later request starts initialisation again.
  analyzer.request_initialization();
  frame();
  EXPECT_STREQ(analyzer.state_name(), "track_initial_features");
}

TEST_F(VideoFrameAnalyzerTest, AFrameHandlesThePendingResetBeforeALaterInitialisationRequest) {
  frame();
  analyzer.reset();
  analyzer.request_initialization();  // asked for after the reset, so it survives it
  frame();
  EXPECT_STREQ(analyzer.state_name(), "track_initial_features");
  // 3 because track_initial_features is one of the initialising states.
  EXPECT_EQ(analyzer.state_code(), 3);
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
    // A fresh analyzer for each case, so the filter, the run and the decision start from their
    // initial values.
    VideoFrameAnalyzer fresh;
    fresh.update_camera_model(kWidth, kHeight, 127);
    for (int i = 1; i <= c.samples_to_still; ++i) {
      fresh.process_frame(pixels.data(), 0.03, 1, kWidth, kHeight, c.accelerometer, c.rotation_rate,
                          c.user_acceleration, std::nullopt, false, 0);
      // Moving stays true until the run reaches the case's length.
      EXPECT_EQ(fresh.device_moving(), i < c.samples_to_still) << "sample " << i;
    }
  }
}

TEST_F(VideoFrameAnalyzerTest, AnyComponentAtTheLimitCountsAsMoving) {
  const Vector3f small = TooN::makeVector(0.01f, 0.01f, 0.01f);
  const Vector3f slow = TooN::makeVector(0.1f, 0.1f, 0.1f);
  for (int i = 0; i < 5; ++i) frame(std::nullopt, slow, small);
  ASSERT_FALSE(analyzer.device_moving());
  // |-0.2| is not below the 0.2 limit, so each sample is raw moving; the run of 1 to 5 flips the
  // decision only at the fifth.
  const Vector3f turning = TooN::makeVector(0.1f, -0.2f, 0.1f);
  for (int i = 1; i <= 5; ++i) {
    frame(std::nullopt, turning, small);
    EXPECT_EQ(analyzer.device_moving(), i == 5) << "sample " << i;
  }
}

TEST_F(VideoFrameAnalyzerTest, SteadyAccelerometerBecomesStillOnceTheFilterCatchesUp) {
  // The filter halves its distance to a constant 1 g each sample: 0.5, 0.25, ... 0.0156 at
  // the sixth, the first below 0.02; three such samples make the decision.
  const Vector3f gravity_only = TooN::makeVector(0.0f, 0.0f, 1.0f);
  for (int i = 1; i <= 8; ++i) {
    frame(gravity_only);
    // Samples 6, 7 and 8 form the still run of three, so the decision flips at the eighth.
    EXPECT_EQ(analyzer.device_moving(), i < 8) << "sample " << i;
  }
}

TEST_F(VideoFrameAnalyzerTest, WithoutSensorsTheMotionDecisionKeepsItsValue) {
  // With no sample, decide_motion returns early, so the initial moving value stays.
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_TRUE(analyzer.device_moving());
}

TEST_F(VideoFrameAnalyzerTest, KeepsTheFirstCameraFactoryWhenTheSizeChanges) {
  const vision::CameraModel first = analyzer.camera_model();
  EXPECT_EQ(first.width, kWidth);
  // The larger size reaches the existing factory, which keeps the first width and focal length.
  analyzer.update_camera_model(2 * kWidth, 2 * kHeight, 127);
  EXPECT_EQ(analyzer.camera_model().width, kWidth);
  EXPECT_EQ(analyzer.camera_model().fx, first.fx);
}

TEST_F(VideoFrameAnalyzerTest, ReportsIdleOnceAFrameArrivedAndInitialisingAfterARequest) {
  frame();
  // 2: idle with a frame and a camera model.
  EXPECT_EQ(analyzer.state_code(), 2);
  analyzer.request_initialization();
  frame();
  EXPECT_EQ(analyzer.state_code(), 3);
}

TEST_F(VideoFrameAnalyzerTest, BuildsLevelZeroFromEveryVideoFormat) {
  // Uniform frames whose grey value is known: pure red RGB565 widens to 255 and averages
  // to 85; BGRA (30, 60, 90) averages to 60, the vector path may give one level less.
  const std::vector<std::uint16_t> red565(kWidth * kHeight, 0xF800);
  // Four bytes per pixel in B, G, R, A order.
  std::vector<unsigned char> bgra(kWidth * kHeight * 4);
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    bgra[i] = 30;
    bgra[i + 1] = 60;
    bgra[i + 2] = 90;
    bgra[i + 3] = 255;
  }
  const std::vector<unsigned char> grey(kWidth * kHeight, 77);
  struct Case {
    int format;
    const void* pixels;
    int expected, tolerance;
  } cases[] = {
      {0, red565.data(), 85, 0},
      {1, grey.data(), 77, 0},
      {2, bgra.data(), 60, 1},
      {3, grey.data(), 77, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // A fresh analyzer with no update_camera_model call still builds the pyramid on its first
    // frame.
    VideoFrameAnalyzer fresh;
    fresh.process_frame(c.pixels, 0.03, c.format, kWidth, kHeight, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, false, 0);
    const std::shared_ptr<SIFT::Pyramid> pyramid = fresh.frame();
    ASSERT_TRUE(pyramid);
    // Level k is the base size shifted right by k; the first and last pixels of the base and top
    // levels are checked against the uniform value.
    for (int level : {0, SIFT::Pyramid::kLevelCount - 1}) {
      const vision::ImageSlice<unsigned char>& view = pyramid->levels[level].view;
      EXPECT_EQ(view.width, kWidth >> level);
      EXPECT_EQ(view.height, kHeight >> level);
      EXPECT_NEAR(view.data[0], c.expected, c.tolerance);
      EXPECT_NEAR(view.data[(view.height - 1) * view.stride + view.width - 1], c.expected,
                  c.tolerance);
    }
  }
}

TEST_F(VideoFrameAnalyzerTest, ReusesThePyramidOnlyWhileNobodyElseHoldsIt) {
  frame();
  const SIFT::Pyramid* first = analyzer.frame().get();
  frame();
  // Only the analyzer holds the pyramid and the size is unchanged, so it is refilled in place.
  EXPECT_EQ(analyzer.frame().get(), first);  // a steady stream allocates nothing

  // This copy raises the use count to 2, so the next frame must allocate.
  const std::shared_ptr<SIFT::Pyramid> held = analyzer.frame();
  std::fill(pixels.begin(), pixels.end(), 200);
  frame();
  EXPECT_NE(analyzer.frame().get(), held.get());
  EXPECT_EQ(held->levels[0].view.data[0], 128);  // the held frame is never overwritten
  EXPECT_EQ(analyzer.frame()->levels[0].view.data[0], 200);

  // Another size gets a pyramid of its own size; the camera model keeps the first size.
  std::vector<unsigned char> larger(2 * kWidth * 2 * kHeight, 50);
  // The sole-owner pyramid has another size, so a new one is made; the camera factory still
  // answers with the first size.
  analyzer.process_frame(larger.data(), 0.03, 1, 2 * kWidth, 2 * kHeight, std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt, false, 0);
  EXPECT_EQ(analyzer.frame()->levels[0].view.width, 2 * kWidth);
  EXPECT_EQ(analyzer.frame()->levels[0].view.data[0], 50);
  EXPECT_EQ(analyzer.camera_model().width, kWidth);
}

TEST_F(VideoFrameAnalyzerTest, AnswersWithoutTrackerOrMapper) {
  EXPECT_EQ(analyzer.tracker(), nullptr);
  EXPECT_EQ(analyzer.mapper_progress(), 0.0f);
  // Without a mapper every point counts as base, and without a tracker the gaps are the static
  // zeros.
  EXPECT_TRUE(analyzer.is_base_map_point(12345));
  EXPECT_FALSE(analyzer.is_main_plane_horizontal());
  EXPECT_TRUE(analyzer.initial_features().empty());
  const double* gaps = analyzer.coverage_gaps();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(gaps[i], 0.0);
}

}  // namespace
}  // namespace slam
