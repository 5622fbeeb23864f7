/*
 * Tests the vexel_ C interface through the single global instance, g_vexel_instance. The tests
 * cover neutral answers without an instance, the video crop and viewport-to-video mapping, rays
 * and matrices that reproject onto the viewport pixels they came from, sensor readiness gating
 * camera frames, the map-progress formula, map save and load with their failures, and a second
 * create replacing the first. The fixture loads the test profiles and camera parameters before
 * each test and deletes every instance it made afterwards, so each test starts with a null global.
 * to_viewport replays the matrix pipeline so the projection and model-view results can be checked
 * in pixels.
 */
#include "sdk/engine/vexel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/core/file_util.h"
#include "sdk/core/testing/temp_directory.h"
#include "sdk/engine/vexel_instance.h"
#include "sdk/engine/video_frame_analyzer_impl.h"
#include "sdk/mapping/map.h"
#include "sdk/mapping/map_file.h"
#include "sdk/mapping/testing/map_builder.h"
#include "sdk/mapping/testing/map_file_fixtures.h"
#include "sdk/tracking/tracker.h"

namespace {

// Fed into sensor samples to make a component invalid, which the instance then stores as an absent
// vector.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Set in SetUp for every test, and set again after a test installs an unparsable string so that
// later creates succeed.
const char kCameraParameters[] = "0.9;0;1.3333333;0.5;0.5";

// Where a camera-frame point lands through the model-view and projection matrices of a
// fixed-function pipeline: viewport pixels from the top left, and the depth in normalised
// device coordinates.
struct ViewportPoint {
  // x and y are viewport pixels, with y growing downwards. depth is clip z over clip w.
  float x, y, depth;
};

// Multiplies the point by the model-view matrix and then by the projection matrix, reading element
// (row r, column c) at m[c * 4 + r] because both matrices are column-major. It then divides by
// clip w and maps x from [-1, 1] to [0, width], and y reversed to [height, 0]. For example, clip x
// / w = 0 gives width / 2, and clip y / w = 1 gives 0, the top row.
ViewportPoint to_viewport(const vexel_matrix_4& projection, const vexel_matrix_4& modelview,
                          const vexel_vector_3& point, int viewport_width, int viewport_height) {
  // A homogeneous point with w = 1, so the model-view translation column applies in full.
  const float in[4] = {point.x, point.y, point.z, 1};
  float eye[4], clip[4];
  for (int r = 0; r < 4; ++r) {
    eye[r] = 0;
    for (int c = 0; c < 4; ++c) eye[r] += modelview.m[c * 4 + r] * in[c];
  }
  for (int r = 0; r < 4; ++r) {
    clip[r] = 0;
    for (int c = 0; c < 4; ++c) clip[r] += projection.m[c * 4 + r] * eye[c];
  }
  // The y term is flipped because viewport rows count from the top, while normalised device y
  // points up.
  return ViewportPoint{(clip[0] / clip[3] + 1) * 0.5f * viewport_width,
                       (1 - clip[1] / clip[3]) * 0.5f * viewport_height, clip[2] / clip[3]};
}

// Holds every instance its create helper made, so TearDown can delete them even after a later
// create has replaced the global pointer.
class VexelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vexel_load_profiles("test");  // later calls from vexel_create then keep these values
    vexel_set_config_value("vision.camera_parameters", kCameraParameters);
    // With device motion off, one accelerometer update is enough to make an instance ready; the
    // device-motion test turns this on itself.
    vexel_set_config_value("slam.device_motion_available", "0");
  }
  void TearDown() override { drop_instances(); }

  // Video format 1 and model "test" throughout. The helper returns whatever g_vexel_instance holds
  // after the call and records it for deletion only when non-null.
  VexelInstance* create(int viewport_width, int viewport_height, int video_width = 640,
                        int video_height = 480) {
    vexel_create(viewport_width, viewport_height, video_width, video_height, 1, "test");
    if (g_vexel_instance != nullptr) made.push_back(g_vexel_instance);
    return g_vexel_instance;
  }

  // Deletes in creation order and nulls the global, so a loop can begin each case with no instance
  // and the neutral-result checks see null.
  void drop_instances() {
    for (VexelInstance* instance : made) delete instance;
    made.clear();
    g_vexel_instance = nullptr;
  }

  std::vector<VexelInstance*> made;
};

// Every function is called with no instance; each must return zeros, an identity or an empty
// result, and must not create an instance.
TEST_F(VexelTest, EveryFunctionGivesItsNeutralResultWithoutAnInstance) {
  ASSERT_EQ(g_vexel_instance, nullptr);
  const vexel_context context = vexel_get_context();
  const int fields[] = {context.video_format,   context.video_width,     context.video_height,
                        context.viewport_width, context.viewport_height, context.video_crop_x,
                        context.video_crop_y};
  for (int field : fields) EXPECT_EQ(field, 0);
  EXPECT_EQ(vexel_get_state(), 0);
  // -1 means no map, the same value as a fresh instance's cached_map_revision.
  EXPECT_EQ(vexel_get_map_revision(), -1);
  const vexel_vector_2 video = vexel_viewport_to_video(10, 20);
  EXPECT_EQ(video.x, 0);
  EXPECT_EQ(video.y, 0);
  const vexel_vector_3 ray = vexel_video_point_to_ray(10, 20);
  EXPECT_EQ(ray.x, 0);
  EXPECT_EQ(ray.y, 0);
  EXPECT_EQ(ray.z, 0);
  const vexel_matrix_4 projection = vexel_get_projection_matrix(0.04f, 100);
  const vexel_matrix_4 modelview = vexel_get_modelview_matrix();
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(projection.m[i], 0) << i;
    // i % 5 == 0 picks indices 0, 5, 10 and 15, the diagonal of a column-major 4 x 4 matrix, so
    // the model-view is expected to be the identity.
    EXPECT_EQ(modelview.m[i], i % 5 == 0 ? 1 : 0) << i;
  }
  const vexel_vector_3 on_plane = vexel_camera_to_plane(1, 2, 3);
  EXPECT_EQ(on_plane.x, 0);
  EXPECT_EQ(on_plane.y, 0);
  EXPECT_EQ(on_plane.z, 0);
  EXPECT_EQ(vexel_get_point_cloud(), nullptr);
  EXPECT_EQ(vexel_get_initial_point_cloud(), nullptr);
  const vexel_vector_2 image_size = vexel_get_map_image_size();
  EXPECT_EQ(image_size.x, 0);
  EXPECT_EQ(image_size.y, 0);
  // The functions that take an instance pointer are given null here, and still answer.
  EXPECT_EQ(vexel_get_map_progress(nullptr), 0.0f);
  EXPECT_FALSE(vexel_is_main_plane_horizontal(nullptr));
  EXPECT_TRUE(vexel_get_keyframe_poses(nullptr).empty());
  const double* gaps = vexel_get_coverage_gaps(nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(gaps[i], 0.0) << i;
  // Poses are compared through their logarithms, since the identity SE3 has an all-zero ln.
  EXPECT_EQ(vexel_get_plane_pose(nullptr).ln(), TooN::SE3<double>().ln());
  // The rest only have to leave things as they are.
  vexel_on_device_motion_update(0, 0, 0, 0, 0, 0, 0, 0, 1);
  vexel_on_accelerometer_update(0, 0, 1);
  vexel_on_camera_frame(nullptr, 1.0);
  vexel_start_initialization();
  vexel_reset();
  vexel_disable_map_expansion();
  vexel_save_map("/nonexistent/map");
  vexel_load_map("/nonexistent/map");
  vexel_add_image_target("_img", "/nonexistent/target", 1, 0);
  vexel_activate_image_target("_img");
  vexel_remove_image_target("_img");
  vexel_release_point_cloud(nullptr);
  EXPECT_EQ(g_vexel_instance, nullptr);
}

// The 640 x 480 video is shown turned, so the viewport's height runs along the video's width and
// the crop trims whichever side overhangs.
TEST_F(VexelTest, CropsTheOverhangOfTheTurnedVideo) {
  struct Case {
    int viewport_width, viewport_height, crop_x, crop_y;
  } cases[] = {
      {480, 320, 160, 0},  // 640 - 320 x 480 / 480, halved
      {320, 480, 0, 26},   // (480 - 320 x 640 / 480) / 2 = 26.67, truncated
      {480, 640, 0, 0},    // same aspect as the turned video
  };
  // No drop between cases: each create replaces the last, and the fixture frees all of them at
  // TearDown.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.viewport_width) + "x" + std::to_string(c.viewport_height));
    ASSERT_NE(create(c.viewport_width, c.viewport_height), nullptr);
    const vexel_context context = vexel_get_context();
    EXPECT_EQ(context.video_crop_x, c.crop_x);
    EXPECT_EQ(context.video_crop_y, c.crop_y);
    EXPECT_EQ(context.video_width, 640);
    EXPECT_EQ(context.video_height, 480);
    EXPECT_EQ(context.viewport_width, c.viewport_width);
    EXPECT_EQ(context.viewport_height, c.viewport_height);
    EXPECT_EQ(context.video_format, 1);
  }
}

// With the video turned, viewport x runs along video y from 480 down to 0, and viewport y along
// the visible video x from 160 to 480.
TEST_F(VexelTest, ViewportCornersMapToTheVisibleVideoCorners) {
  ASSERT_NE(create(480, 320), nullptr);  // crop x 160
  const vexel_vector_2 top_left = vexel_viewport_to_video(0, 0);
  EXPECT_FLOAT_EQ(top_left.x, 160);
  EXPECT_FLOAT_EQ(top_left.y, 480);
  const vexel_vector_2 bottom_right = vexel_viewport_to_video(480, 320);
  EXPECT_FLOAT_EQ(bottom_right.x, 480);
  EXPECT_FLOAT_EQ(bottom_right.y, 0);
  const vexel_vector_2 centre = vexel_viewport_to_video(240, 160);
  EXPECT_FLOAT_EQ(centre.x, 320);
  EXPECT_FLOAT_EQ(centre.y, 240);
}

// The camera parameters get an extra entry so that the model distorts, and the assertion on omega
// makes sure it does before the undistortion is tested.
TEST_F(VexelTest, RayIsTheUndistortedNormalisedPoint) {
  vexel_set_config_value("vision.camera_parameters", "0.9;0;1.3333333;0.5;0.5;0.8");
  ASSERT_NE(create(480, 320), nullptr);
  const vision::CameraModel camera = g_vexel_instance->analyzer.camera_model();
  ASSERT_GT(camera.omega, 0);
  // Near the principal point no correction applies.
  const vexel_vector_3 centre = vexel_video_point_to_ray(camera.cx + 2, camera.cy);
  EXPECT_FLOAT_EQ(centre.x, static_cast<float>(2 * camera.inv_fx));
  EXPECT_EQ(centre.y, 0);
  EXPECT_EQ(centre.z, 1);
  // Elsewhere the ray projects back onto the pixel it came from.
  const vexel_vector_3 corner = vexel_video_point_to_ray(20, 30);
  // Projecting the ray back through the camera model has to undo the undistortion to within a
  // thousandth of a pixel.
  const TooN::Vector<2> back = camera.project(TooN::makeVector<double>(corner.x, corner.y, 1));
  EXPECT_NEAR(back[0], 20, 1e-3);
  EXPECT_NEAR(back[1], 30, 1e-3);
}

// Each viewport pixel is mapped to a video point and then a ray, placed at a depth, and sent back
// through the matrices; it must land within half a pixel of where it started, for both
// orientations.
TEST_F(VexelTest, ProjectedRaysLandOnTheViewportPixelTheyCameFrom) {
  for (const auto& size : {std::pair<int, int>{480, 320}, std::pair<int, int>{320, 480}}) {
    drop_instances();
    ASSERT_NE(create(size.first, size.second), nullptr);
    const float near_plane = 0.04f, far_plane = 100;
    const vexel_matrix_4 p = vexel_get_projection_matrix(near_plane, far_plane);
    const vexel_matrix_4 mv = vexel_get_modelview_matrix();
    // The pixels include both edges, an odd offset and the centre, so crop, scale and turn are all
    // exercised.
    for (float px : {0.0f, 37.0f, 0.5f * size.first, size.first - 1.0f}) {
      for (float py : {0.0f, 101.0f, 0.5f * size.second, size.second - 1.0f}) {
        const vexel_vector_2 video = vexel_viewport_to_video(px, py);
        const vexel_vector_3 ray = vexel_video_point_to_ray(video.x, video.y);
        for (float depth : {near_plane, 2.0f, far_plane}) {
          const vexel_vector_3 point{ray.x * depth, ray.y * depth, depth};
          const ViewportPoint screen = to_viewport(p, mv, point, size.first, size.second);
          SCOPED_TRACE(testing::Message() << size.first << "x" << size.second << " at (" << px
                                          << ", " << py << ") depth " << depth);
          EXPECT_NEAR(screen.x, px, 0.501);
          EXPECT_NEAR(screen.y, py, 0.501);
          // The near and far planes must reach the ends of the normalised depth range, -1 and 1.
          if (depth == near_plane) {
            EXPECT_NEAR(screen.depth, -1, 1e-3);
          }
          if (depth == far_plane) {
            EXPECT_NEAR(screen.depth, 1, 1e-3);
          }
        }
      }
    }
  }
}

// The frustum must reach the outer edge of the outermost visible pixels after distortion. For 480
// x 320, with crop x 160 and y 0, the first corner is video (159.5, -0.5) and must land at
// viewport (480, 0).
TEST_F(VexelTest, FrustumSpansTheDistortedCornersOfTheVisibleVideo) {
  // With an off-centre principal point the two corners have different distortion factors.
  vexel_set_config_value("vision.camera_parameters", "0.9;0;1.3333333;0.45;0.55;0.8");
  for (const auto& size : {std::pair<int, int>{480, 320}, std::pair<int, int>{320, 480}}) {
    drop_instances();
    ASSERT_NE(create(size.first, size.second), nullptr);
    ASSERT_GT(g_vexel_instance->analyzer.camera_model().omega, 0);
    const vexel_context c = vexel_get_context();
    const vexel_matrix_4 p = vexel_get_projection_matrix(0.04f, 100);
    const vexel_matrix_4 mv = vexel_get_modelview_matrix();
    struct Corner {
      float video_x, video_y, viewport_x, viewport_y;
    } corners[] = {
        // The outer edge of the first visible pixel is the viewport's top-right corner, that
        // of the last visible pixel its bottom-left corner.
        {c.video_crop_x - 0.5f, c.video_crop_y - 0.5f, float(size.first), 0},
        {c.video_width - c.video_crop_x - 0.5f, c.video_height - c.video_crop_y - 0.5f, 0,
         float(size.second)},
    };
    // Each corner's ray is scaled to depth 2, inside the frustum, and must land within a hundredth
    // of a pixel.
    for (const Corner& corner : corners) {
      SCOPED_TRACE(testing::Message() << size.first << "x" << size.second << " video ("
                                      << corner.video_x << ", " << corner.video_y << ")");
      const vexel_vector_3 ray = vexel_video_point_to_ray(corner.video_x, corner.video_y);
      const ViewportPoint screen =
          to_viewport(p, mv, vexel_vector_3{2 * ray.x, 2 * ray.y, 2}, size.first, size.second);
      EXPECT_NEAR(screen.x, corner.viewport_x, 0.01);
      EXPECT_NEAR(screen.y, corner.viewport_y, 0.01);
    }
  }
}

// Until an accelerometer sample arrives, a device without device motion drops its frames with a
// warning banner.
TEST_F(VexelTest, AccelerometerMakesADeviceWithoutDeviceMotionReady) {
  VexelInstance* instance = create(480, 320);
  ASSERT_NE(instance, nullptr);
  testing::internal::CaptureStderr();
  vexel_on_camera_frame(nullptr, 1.0);
  const std::string warning = testing::internal::GetCapturedStderr();
  // The banner is 66 exclamation marks on its own line above and below the message.
  const std::string bar(66, '!');
  EXPECT_EQ(warning, "\n" + bar +
                         "\nNo previous call to vexel_on_accelerometer_updatewas made, which is "
                         "required before calling vexel_on_camera_frame.\n" +
                         bar + "\n\n");
  // A dropped frame leaves the time base untouched.
  EXPECT_EQ(instance->last_frame_time, 0);

  // A sample with a NaN is absent, yet still makes the instance ready.
  vexel_on_accelerometer_update(0, kNaN, 1);
  EXPECT_TRUE(instance->sensor_ready);
  EXPECT_FALSE(instance->accelerometer.has_value());
  vexel_on_accelerometer_update(0, 0, 1);
  ASSERT_TRUE(instance->accelerometer.has_value());
  EXPECT_EQ((*instance->accelerometer)[2], 1.0f);

  // A null frame only moves the time base on.
  testing::internal::CaptureStderr();
  vexel_on_camera_frame(nullptr, 2.5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(instance->last_frame_time, 2.5);
  // After a null frame, the state reads 1.
  EXPECT_EQ(vexel_get_state(), 1);
}

// When the configuration says device motion is available, accelerometer samples do not make the
// instance ready; only a device-motion update does.
TEST_F(VexelTest, DeviceWithDeviceMotionWaitsForIt) {
  vexel_set_config_value("slam.device_motion_available", "1");
  VexelInstance* instance = create(480, 320);
  ASSERT_NE(instance, nullptr);
  ASSERT_TRUE(instance->device_motion_available);
  vexel_on_accelerometer_update(0, 0, 1);
  EXPECT_FALSE(instance->sensor_ready);
  testing::internal::CaptureStderr();
  vexel_on_camera_frame(nullptr, 1.0);
  // The second frame shows that the warning is not printed once and then silenced.
  vexel_on_camera_frame(nullptr, 1.1);
  const std::string warnings = testing::internal::GetCapturedStderr();
  const std::string message =
      "This device supports 'device motion' but no previous call to "
      "vexel_on_device_motion_update was made, which is required before calling "
      "vexel_on_camera_frame.";
  const auto first = warnings.find(message);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(warnings.find(message, first + 1), std::string::npos);  // every frame repeats it
  // Neither dropped frame moved the time base.
  EXPECT_EQ(instance->last_frame_time, 0);

  // NaN gravity leaves the other two vectors present and still makes the instance ready.
  vexel_on_device_motion_update(0.1f, 0.2f, 0.3f, 1, 2, 3, kNaN, 0, -1);
  EXPECT_TRUE(instance->sensor_ready);
  EXPECT_TRUE(instance->user_acceleration.has_value());
  EXPECT_TRUE(instance->rotation_rate.has_value());
  EXPECT_FALSE(instance->gravity.has_value());
  // Once ready, a frame is accepted and its time is recorded.
  vexel_on_camera_frame(nullptr, 3.0);
  EXPECT_EQ(instance->last_frame_time, 3.0);
}

TEST_F(VexelTest, MapProgressFollowsKeyFramesOrTheMapperWhicheverIsAhead) {
  struct Case {
    int keyframes, threshold;
    float mapper_progress, expected;
  } cases[] = {
      {20, 40, 0.3f, 0.525f},  // 0.5 x 1.05
      {39, 40, 0.3f, 1.0f},    // 0.975 x 1.05, capped
      {4, 40, 0.5f, 0.525f},   // the mapper is ahead
      {0, 0, 0.0f, 1.0f},      // no threshold
      {0, 40, 0.0f, 0.0f},
  };
  // The static formula is checked directly, without an instance.
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(VexelInstance::map_progress_from(c.keyframes, c.threshold, c.mapper_progress),
                    c.expected)
        << c.keyframes << " of " << c.threshold;
  }
  // Even with a non-zero threshold, a live instance that has no map and no mapper reports 0.
  vexel_set_config_value("slam.mapper.keyframe_culling_threshold", "40");
  VexelInstance* instance = create(480, 320);
  EXPECT_EQ(vexel_get_map_progress(instance), 0.0f);  // no map, no mapper
}

// Loading from a path that does not exist prints to standard output, leaves the map revision at -1
// and keeps the state unchanged.
TEST_F(VexelTest, AMissingMapFileIsReportedAndChangesNothing) {
  VexelInstance* instance = create(480, 320);
  vexel_on_accelerometer_update(0, 0, 1);
  vexel_start_initialization();
  testing::internal::CaptureStdout();
  vexel_load_map("/nonexistent/dir/map.bin");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error loading map from /nonexistent/dir/map.bin\n");
  EXPECT_EQ(vexel_get_map_revision(), -1);
  // The cached revision stays at its no-map value, so no stale plane pose could be computed.
  EXPECT_EQ(instance->cached_map_revision, -1);
  EXPECT_EQ(vexel_get_state(), 1);
}

// Each failure thrown inside an operation is caught by the public function and named on standard
// error; none throws across the C interface.
TEST_F(VexelTest, FailuresInsideAreReportedAndNeverCrossTheInterface) {
  vexel_set_config_value("vision.camera_parameters", "not;a;camera");
  testing::internal::CaptureStderr();
  // The unparsable camera parameters make the build fail inside create, which then leaves no
  // instance.
  EXPECT_NO_THROW(vexel_create(480, 320, 640, 480, 1, "test"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("vexel_create"), std::string::npos);
  EXPECT_EQ(g_vexel_instance, nullptr);

  vexel_set_config_value("vision.camera_parameters", kCameraParameters);
  testing::internal::CaptureStderr();
  // A zero viewport width fails the constructor's size check in the same way.
  EXPECT_NO_THROW(vexel_create(0, 320, 640, 480, 1, "test"));  // no size, no instance
  EXPECT_NE(testing::internal::GetCapturedStderr().find("vexel_create"), std::string::npos);
  EXPECT_EQ(g_vexel_instance, nullptr);

  ASSERT_NE(create(480, 320), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(vexel_add_image_target("_img", "/nonexistent/target.dat", 1, 0));
  // A null path must not throw either.
  EXPECT_NO_THROW(vexel_load_map(nullptr));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("vexel_add_image_target"),
            std::string::npos);
}

// Real frames move the state forward, and the point cloud only exists once initialisation has
// begun.
TEST_F(VexelTest, FramesDriveTheStateMachineAndThePointCloud) {
  ASSERT_NE(create(480, 320), nullptr);
  // 640 x 480 bytes, all set to 90, giving a featureless image.
  const std::vector<unsigned char> frame(640 * 480, 90);
  vexel_on_accelerometer_update(0, 0, 1);
  vexel_on_camera_frame(frame.data(), 10.0);
  // The first accepted frame moves the state from 1 to 2, and there is still no cloud.
  EXPECT_EQ(vexel_get_state(), 2);
  EXPECT_EQ(vexel_get_point_cloud(), nullptr);
  EXPECT_EQ(vexel_get_initial_point_cloud(), nullptr);

  vexel_start_initialization();
  // The next frame, about 33 ms later, is handled under initialisation and moves the state to 3.
  vexel_on_camera_frame(frame.data(), 10.033);
  ASSERT_EQ(vexel_get_state(), 3);
  vexel_point_cloud* cloud = vexel_get_point_cloud();
  ASSERT_NE(cloud, nullptr);
  // The cloud exists but is empty, with a null id array.
  EXPECT_EQ(cloud->ids, nullptr);
  EXPECT_EQ(cloud->size, 0u);  // the initialiser has matched nothing yet
  vexel_release_point_cloud(cloud);

  // Not tracking: the model-view matrix stays the identity.
  const vexel_matrix_4 modelview = vexel_get_modelview_matrix();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(modelview.m[i], i % 5 == 0 ? 1 : 0) << i;
  // Reset returns the state to 2.
  vexel_reset();
  EXPECT_EQ(vexel_get_state(), 2);
}

// With no map tracked, each map query returns its neutral value and a save writes nothing.
TEST_F(VexelTest, WithoutAMapTheMapQueriesGiveTheirEmptyAnswers) {
  VexelInstance* instance = create(480, 320);
  ASSERT_NE(instance, nullptr);
  const std::vector<unsigned char> frame(640 * 480, 90);
  vexel_on_accelerometer_update(0, 0, 1);
  vexel_on_camera_frame(frame.data(), 1.0);
  ASSERT_EQ(vexel_get_state(), 2);

  EXPECT_EQ(vexel_get_map_revision(), -1);
  EXPECT_EQ(vexel_get_plane_pose(instance).ln(), TooN::SE3<double>().ln());
  EXPECT_TRUE(vexel_get_keyframe_poses(instance).empty());
  EXPECT_FALSE(vexel_is_main_plane_horizontal(instance));
  const double* gaps = vexel_get_coverage_gaps(instance);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(gaps[i], 0.0) << i;
  const vexel_vector_2 image_size = vexel_get_map_image_size();
  EXPECT_EQ(image_size.x, 0);
  EXPECT_EQ(image_size.y, 0);
  const vexel_vector_3 on_plane = vexel_camera_to_plane(1, 2, 3);
  EXPECT_EQ(on_plane.x, 0);
  EXPECT_EQ(on_plane.y, 0);
  EXPECT_EQ(on_plane.z, 0);

  util::testing::TempDirectory folder;
  // The save fails without creating the file, so the folder stays empty.
  EXPECT_FALSE(vexel_save_map(folder.file("map.bin").c_str()));
  EXPECT_TRUE(folder.entries().empty());
}

// A map file built to shape loads into tracking, saves back with the same content, and a bad save
// or a truncated load leaves the loaded map in place.
TEST_F(VexelTest, ASavedMapLoadsSavesBackAndSurvivesABadFile) {
  VexelInstance* instance = create(480, 320);
  ASSERT_NE(instance, nullptr);
  util::testing::TempDirectory folder;
  slam::testing::ImagedMapShape shape;
  shape.keyframes = 3;
  shape.points = 20;
  // The fixture's serialised map, with 3 key frames and 20 points.
  const std::vector<std::uint8_t> saved = slam::testing::saved_imaged_map(shape);
  const std::string path = folder.file("map.bin");
  ASSERT_TRUE(util::write_bytes(path, saved));

  EXPECT_TRUE(vexel_load_map(path.c_str()));
  // A successful load puts the analyzer into tracking of the loaded map.
  EXPECT_STREQ(instance->analyzer.state_name(), "track_slam_map");
  ASSERT_NE(instance->analyzer.tracker(), nullptr);
  const std::shared_ptr<slam::Map> loaded = instance->analyzer.tracker()->map();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->keyframes.size(), 3u);
  EXPECT_EQ(loaded->points.size(), 20u);

  // Saved back under another name, the same points and measurements come out.
  const std::string again = folder.file("again.bin");
  ASSERT_TRUE(vexel_save_map(again.c_str()));
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(util::read_regular_file(again, bytes));
  // The saved file is read back with the map loader to compare point ids, positions and
  // measurement counts.
  const std::shared_ptr<slam::Map> reread =
      slam::load_map_from_thrift(bytes.data(), static_cast<int>(bytes.size()));
  ASSERT_TRUE(reread);
  ASSERT_EQ(reread->points.size(), loaded->points.size());
  for (std::size_t i = 0; i < loaded->points.size(); ++i) {
    EXPECT_EQ(reread->points[i].id, loaded->points[i].id);
    EXPECT_EQ(reread->points[i].position, loaded->points[i].position);
  }
  for (std::size_t i = 0; i < loaded->keyframes.size(); ++i) {
    EXPECT_EQ(reread->keyframes[i].measurements.size(), loaded->keyframes[i].measurements.size());
  }

  // A save that cannot be written reports it.
  EXPECT_FALSE(vexel_save_map(folder.file("missing/map.bin").c_str()));
  // A directory given as the target path cannot be written as a file, so the save fails.
  EXPECT_FALSE(vexel_save_map(folder.path().c_str()));

  // A truncated file is refused; the SDK keeps tracking the map it had.
  const std::string truncated = folder.file("truncated.bin");
  // Half of the valid bytes, so the loader fails partway through.
  ASSERT_TRUE(util::write_bytes(
      truncated, std::vector<unsigned char>(saved.begin(), saved.begin() + saved.size() / 2)));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(vexel_load_map(truncated.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error loading map from " + truncated + "\n");
  EXPECT_STREQ(instance->analyzer.state_name(), "track_slam_map");
  // The tracker still holds the very same map object as before the failed load.
  EXPECT_EQ(instance->analyzer.tracker()->map(), loaded);
}

// The image-target extent is drawn from it: the camera image size of the map's first key
// frame, whichever way the map came, and 0 x 0 without one.
TEST_F(VexelTest, MapImageSizeIsThatOfTheFirstKeyFramesCamera) {
  VexelInstance* instance = create(480, 320);
  ASSERT_NE(instance, nullptr);
  const auto image_size = [] {
    const vexel_vector_2 size = vexel_get_map_image_size();
    return std::make_pair(size.x, size.y);
  };
  // No map, so the size is 0 x 0.
  EXPECT_EQ(image_size(), std::make_pair(0.0f, 0.0f));

  util::testing::TempDirectory folder;
  slam::testing::ImagedMapShape shape;
  shape.width = 64;
  shape.height = 48;
  const std::string path = folder.file("map.bin");
  ASSERT_TRUE(util::write_bytes(path, slam::testing::saved_imaged_map(shape)));
  ASSERT_TRUE(vexel_load_map(path.c_str()));
  EXPECT_EQ(image_size(), std::make_pair(64.0f, 48.0f));

  // A map handed over as the mapper hands a new one, whose later key frames saw other sizes.
  shape.width = 96;
  shape.height = 72;
  const std::shared_ptr<slam::Map> fresh = slam::testing::build_imaged_map(shape);
  // Key frame 1 is given a different size, to show that only the first key frame counts.
  fresh->keyframes[1].camera.width = 320;
  fresh->keyframes[1].camera.height = 240;
  // The map is handed straight to the analyzer rather than loaded from a file.
  instance->analyzer.load_map(fresh);
  ASSERT_EQ(instance->analyzer.tracker()->map()->keyframes.size(), 3u);
  EXPECT_EQ(image_size(), std::make_pair(96.0f, 72.0f));

  vexel_reset();
  // Reset drops the map, so the size returns to 0 x 0.
  EXPECT_EQ(image_size(), std::make_pair(0.0f, 0.0f));
}

// A second create makes a new instance the global one and shuts down the earlier instance's
// analyzer, whose mapper was running.
TEST_F(VexelTest, ASecondCreateReplacesTheCurrentInstanceAndEndsTheEarliersWork) {
  VexelInstance* first = create(480, 320);
  ASSERT_NE(first, nullptr);
  // A map with expansion on: its mapper's worker runs.
  auto map = std::make_shared<slam::Map>();
  slam::testing::build_ring_map(*map, 6, 60, 3, 5);
  first->analyzer.set_map_expansion(true);
  first->analyzer.load_map(map);
  // A mapper exists only because expansion was enabled before the load.
  ASSERT_NE(first->analyzer.impl().mapper, nullptr);
  VexelInstance* second = create(320, 480);
  // A separate object is created rather than the old one being reused.
  EXPECT_NE(first, second);
  EXPECT_EQ(g_vexel_instance, second);
  EXPECT_EQ(vexel_get_context().viewport_width, 320);
  // The earlier handle still answers, and takes nothing that would start its threads again.
  EXPECT_EQ(first->context().viewport_width, 480);
  // The earlier analyzer is marked closed and its mapper is gone.
  EXPECT_TRUE(first->analyzer.impl().closed);
  EXPECT_EQ(first->analyzer.impl().mapper, nullptr);
  // Loading a map into the closed analyzer does not bring a mapper back.
  first->analyzer.load_map(map);
  EXPECT_EQ(first->analyzer.impl().mapper, nullptr);
}

}  // namespace
