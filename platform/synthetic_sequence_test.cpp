// test-labels: threads
#include "platform/synthetic_sequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/sequence_reader.h"
#include "sdk/core/file_util.h"
#include "sdk/core/testing/temp_directory.h"

namespace platform {
namespace {

// Every path kind, so that each loop below checks all seven.
const PathKind kAllPaths[] = {PathKind::sideways, PathKind::orbit, PathKind::shake,
                              PathKind::rotation, PathKind::jump,  PathKind::pan,
                              PathKind::slider};

// Uses a fixed seed of 3, so each run builds the same path; the other options keep their defaults.
CameraPath path_of(PathKind kind) {
  PathOptions options;
  options.kind = kind;
  options.seed = 3;
  return CameraPath(options);
}

// Minus the pull: gravity points from the floor beneath the camera up to it.
TEST(CameraPath, GravityPointsUpFromTheFloorBeneathTheCamera) {
  for (PathKind kind : kAllPaths) {
    const CameraPath path = path_of(kind);
    for (double t : {0.0, 0.7, 1.9, 3.3}) {
      const TooN::SE3<double> camera_to_world = path.pose_camera_to_world(t);
      // The floor point straight below the camera, seen from the camera.
      const TooN::Vector<3> below =
          camera_to_world.get_translation() - TooN::makeVector(0.0, 0.0, 0.3);
      // Mapping the world point below the camera into camera coordinates and normalising it gives
      // the unit direction from the camera to the floor, which gravity must equal the negation of
      // to 1e-12.
      const TooN::Vector<3> toward_floor = TooN::unit(camera_to_world.inverse() * below);
      const TooN::Vector<3> g = path.motion_at(t).gravity_g;
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(g[i], -toward_floor[i], 1e-12) << path_kind_name(kind) << " t " << t;
      }
      // Every path but the slider looks down at the table, so gravity has a backward
      // component; the slider looks level.
      if (kind == PathKind::slider) {
        // A level view leaves no gravity along camera z. A downward view needs below -0.3 there,
        // so gravity points partly against the viewing direction.
        EXPECT_NEAR(g[2], 0.0, 1e-9);
      } else {
        EXPECT_LT(g[2], -0.3) << path_kind_name(kind);
      }
    }
  }
}

TEST(CameraPath, ACameraLookingStraightDownLooksAlongTheWorldsDown) {
  const TooN::Vector<3> eye = TooN::makeVector(0.1, 0.2, 0.6);
  const TooN::SO3<double> down = look_at(eye, TooN::makeVector(0.1, 0.2, 0.0));
  // World down (0,0,-1), mapped through the inverse, must come out as (0,0,1): the camera's z axis
  // is the world's down for an eye 0.6 straight above its target.
  const TooN::Vector<3> g = down.inverse() * TooN::makeVector(0.0, 0.0, -1.0);
  EXPECT_NEAR(g[0], 0.0, 1e-12);
  EXPECT_NEAR(g[1], 0.0, 1e-12);
  EXPECT_NEAR(g[2], 1.0, 1e-12);
}

// Integrates d/dt R_cw = [r]x R_cw with midpoint steps, the way the SDK's motion prior turns
// its pose, and compares with the path's own rotation.
TEST(CameraPath, RotationRateIntegratesBackToThePathsRotation) {
  for (PathKind kind : kAllPaths) {
    const CameraPath path = path_of(kind);
    // Ending at 1.7 keeps the jump at 2 s outside the interval. Steps of 1 ms give 1500 steps.
    const double start = 0.2, end = 1.7, dt = 0.001;  // before the jump of the jump path
    TooN::SO3<double> world_to_camera = path.pose_camera_to_world(start).get_rotation().inverse();
    // Stopping at end - dt/2 ends the loop on the last full step despite rounding in t, so exactly
    // 1500 steps are taken.
    for (double t = start; t < end - dt / 2; t += dt) {
      // Each step left-multiplies by exp(r dt), with r taken at the step's midpoint, which is the
      // midpoint rule for d/dt R_cw = [r]x R_cw.
      world_to_camera = TooN::SO3<double>(path.motion_at(t + dt / 2).rotation_rate_rad_per_s * dt) *
                        world_to_camera;
    }
    const TooN::SO3<double> truth = path.pose_camera_to_world(end).get_rotation().inverse();
    // The angle, in radians, of the rotation left between the integrated and the true orientation.
    const double error = TooN::norm((world_to_camera * truth.inverse()).ln());
    EXPECT_LT(error, 1e-5) << path_kind_name(kind);
    // The paths do turn (all but the sideways ones and the slider), so the check is not empty.
    const double turned =
        TooN::norm((truth * path.pose_camera_to_world(start).get_rotation()).ln());
    if (kind != PathKind::sideways && kind != PathKind::jump && kind != PathKind::slider) {
      EXPECT_GT(turned, 0.01) << path_kind_name(kind);
    }
  }
}

// The pan walks on at 2.25 cm a frame at 30 Hz and turns 1 to 2 degrees a frame outside its
// short turning points, never returning to ground it passed.
TEST(CameraPath, ThePanWalksOnAndSweepsAtItsRates) {
  const CameraPath path = path_of(PathKind::pan);
  int turning = 0, frames = 0;
  // 20 s at 30 Hz is 600 frames, and each is compared with the pose one frame later.
  for (double t = 0; t < 20; t += 1.0 / 30, ++frames) {
    const TooN::SE3<double> a = path.pose_camera_to_world(t);
    const TooN::SE3<double> b = path.pose_camera_to_world(t + 1.0 / 30);
    const TooN::Vector<3> step = b.get_translation() - a.get_translation();
    // The whole 2.25 cm step lies along world x, so the pan never goes back or drifts sideways.
    EXPECT_NEAR(step[0], 0.0225, 1e-9);
    EXPECT_NEAR(TooN::norm(step), 0.0225, 1e-9);
    const double degrees =
        TooN::norm((b.get_rotation().inverse() * a.get_rotation()).ln()) * 180 / M_PI;
    EXPECT_LE(degrees, 2.0);
    // Frames turning less than 1 degree are the eased turning points at the ends of a sweep.
    if (degrees < 1.0) ++turning;
  }
  // The easing at each end of a 2 s sweep: 0.3 s of each 2 s at most.
  EXPECT_LT(turning, frames * 0.3);
}

TEST(CameraPath, UserAccelerationIsTheCamerasOwn) {
  // Sideways x(t) = A sin(2 pi t / T) at t = T / 4: acceleration -A (2 pi / T)^2 along world x,
  // and so the user acceleration, in g.
  PathOptions options;
  const CameraPath path(options);
  // At a quarter period sin is 1, so the velocity is zero and the acceleration is at its peak of
  // -A w^2.
  const double t = options.period_s / 4;
  const double w = 2 * M_PI / options.period_s;
  const TooN::Vector<3> expected_world =
      TooN::makeVector(-options.amplitude_m * w * w / 9.80665, 0.0, 0.0);
  const TooN::SO3<double> world_to_camera = path.pose_camera_to_world(t).get_rotation().inverse();
  // Rotated into camera coordinates, where the motion samples report acceleration.
  const TooN::Vector<3> expected = world_to_camera * expected_world;
  const MotionSample m = path.motion_at(t);
  const TooN::Vector<3> a = path.accelerometer_at(t);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(m.user_acceleration_g[i], expected[i], 1e-6);
    // The accelerometer reading is gravity plus user acceleration, both in g.
    EXPECT_NEAR(a[i], m.gravity_g[i] + expected[i], 1e-6);
    // Sideways motion does not rotate the camera.
    EXPECT_NEAR(m.rotation_rate_rad_per_s[i], 0.0, 1e-9);
  }
}

TEST(CameraPath, JumpPathJumpsOnceAndKeepsItsMotionSmoothOnEachSide) {
  PathOptions options;
  options.kind = PathKind::jump;
  const CameraPath path(options);
  // The position change over one microsecond before 2.0 s. More than 20 cm there can only be the
  // jump, not motion.
  const double step = TooN::norm(path.pose_camera_to_world(2.0).get_translation() -
                                 path.pose_camera_to_world(2.0 - 1e-6).get_translation());
  EXPECT_GT(step, 0.2);
  // A sample right at the jump differentiates on its own side: no huge rates.
  EXPECT_LT(TooN::norm(path.motion_at(2.0).rotation_rate_rad_per_s), 1e-6);
  // Just before the jump, acceleration stays under 0.1 g, so samples are not differenced across
  // it.
  EXPECT_LT(TooN::norm(path.motion_at(2.0 - 1e-5).user_acceleration_g), 0.1);
}

TEST(RotationToQuaternion, MatchesTheRotationItCameFrom) {
  // Covers the identity and angles of 3.1 rad about each axis, close to pi, where the quaternion's
  // w part is small.
  for (const TooN::Vector<3>& v :
       {TooN::makeVector(0.0, 0.0, 0.0), TooN::makeVector(0.3, -0.2, 0.1),
        TooN::makeVector(3.1, 0.0, 0.0), TooN::makeVector(0.0, 3.1, 0.1),
        TooN::makeVector(0.0, 0.1, -3.1)}) {
    const TooN::Vector<4> q = rotation_to_quaternion(TooN::SO3<double>(v));
    const double angle = TooN::norm(v);
    // At zero angle any axis will do, since sin(0) makes the vector part zero.
    const TooN::Vector<3> axis = angle > 0 ? v / angle : TooN::makeVector(1.0, 0.0, 0.0);
    // (axis sin(angle / 2), cos(angle / 2)), up to the overall sign.
    const double sign = std::cos(angle / 2) >= 0 ? 1 : -1;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(q[i], sign * axis[i] * std::sin(angle / 2), 1e-12);
    EXPECT_NEAR(q[3], sign * std::cos(angle / 2), 1e-12);
  }
}

// An 80x60 gray sequence of 8 frames, small enough to be fast, with noise, 3-sample blur, frame 5
// blanked and distortion 0.5, so each of those stages runs.
SyntheticSequenceOptions small_options() {
  SyntheticSequenceOptions o;
  o.width = 80;
  o.height = 60;
  o.frame_count = 8;
  o.video_format = kVideoGray;
  o.noise_sigma = 2;
  o.blur_samples = 3;
  o.blank_frames = {{5, 5}};
  o.distortion_omega = 0.5;
  return o;
}

TEST(SyntheticSequence, WritesASequenceThatTheReaderReadsBack) {
  util::testing::TempDirectory dir;
  const SyntheticSequence sequence(small_options());
  sequence.write(dir.path());
  const SequenceReader reader(dir.path());

  EXPECT_EQ(reader.info().video_width, 80);
  EXPECT_EQ(reader.info().video_format, kVideoGray);
  EXPECT_EQ(reader.info().device_model, "iPhone4,1");
  // The distortion 0.5 is appended to the base camera parameters after a semicolon.
  EXPECT_EQ(reader.info().camera_parameters, base_camera_parameters() + ";0.5");
  ASSERT_EQ(reader.frame_count(), 8u);
  vision::Image<unsigned char> expected(80, 60);
  for (int i = 0; i < 8; ++i) {
    const SequenceFrame frame = reader.read_frame(i, kVideoGray);
    // Rendering a frame again must give exactly the written pixels, so the rendering, noise
    // included, is repeatable.
    sequence.render_frame(i, expected);
    EXPECT_TRUE(std::equal(expected.data, expected.data + 80 * 60, frame.pixels.begin()));
    // 100 Hz samples between 30 Hz frames: three or four each; the first frame gets its
    // own and the one a sample period before it.
    EXPECT_GE(frame.motion.size(), i == 0 ? 2u : 3u);
    EXPECT_LE(frame.motion.size(), i == 0 ? 2u : 4u);
    EXPECT_EQ(frame.accelerometer.size(), frame.motion.size());
    // Ground truth is found by frame time within 1e-6 s, and the SE3 log of its difference from
    // the sequence's pose must be under 1e-8.
    const GroundTruthPose* truth = reader.ground_truth_near(frame.time_seconds, 1e-6);
    ASSERT_NE(truth, nullptr);
    const TooN::SE3<double> difference =
        truth->pose_camera_to_world.inverse() * sequence.frame_pose_camera_to_world(i);
    EXPECT_LT(TooN::norm(difference.ln()), 1e-8);
  }
  // The blank frame is dark.
  const SequenceFrame blank = reader.read_frame(5, kVideoGray);
  double sum = 0;
  for (int i = 0; i < 80 * 60; ++i) sum += blank.pixels[i];
  // A mean brightness under 20 of 255.
  EXPECT_LT(sum / (80 * 60), 20);
  // The motion written is the path's at the sample's time.
  const MotionSample& written = reader.motion()[10];
  // path_time maps the sample's sequence time back onto the path's clock before the path is
  // evaluated.
  const MotionSample direct = sequence.path().motion_at(sequence.path_time(written.time_seconds));
  EXPECT_NEAR(written.gravity_g[1], direct.gravity_g[1], 1e-8);
  EXPECT_NEAR(written.rotation_rate_rad_per_s[2], direct.rotation_rate_rad_per_s[2], 1e-8);
}

TEST(SyntheticSequence, SameOptionsGiveTheSameBytesWithAnyNumberOfWriterThreads) {
  util::testing::TempDirectory first, second;
  SyntheticSequenceOptions options = small_options();
  options.frame_count = 5;
  options.path.kind = PathKind::shake;
  SyntheticSequence(options).write(first.path());
  // The same options are written once with default threads and once with 3 writer threads. The
  // listings and the files below must match byte for byte.
  SyntheticSequence(options).write(second.path(), 3);
  ASSERT_EQ(first.entries(), second.entries());
  // Frames 0, 2 and 4 are the first, middle and last of the five.
  for (const char* name : {"rgb.txt", "motion.txt", "accelerometer.txt", "groundtruth.txt",
                           "sequence.conf", "rgb/000000.png", "rgb/000002.png", "rgb/000004.png"}) {
    EXPECT_EQ(util::testing::read_text_file(first.file(name)),
              util::testing::read_text_file(second.file(name)))
        << name;
  }
  // Another scene seed changes the pictures.
  options.scene.seed = 2;
  util::testing::TempDirectory third;
  SyntheticSequence(options).write(third.path());
  EXPECT_NE(util::testing::read_text_file(first.file("rgb/000000.png")),
            util::testing::read_text_file(third.file("rgb/000000.png")));
}

TEST(SyntheticSequence, MotionBlurAndNoiseChangeThePicture) {
  SyntheticSequenceOptions sharp = small_options();
  sharp.noise_sigma = 0;
  // The sharp baseline has no noise and a single blur sample.
  sharp.blur_samples = 1;
  SyntheticSequenceOptions blurred = sharp;
  blurred.blur_samples = 4;
  // A 50 ms exposure gives four blur samples some motion to spread over.
  blurred.exposure_s = 0.05;
  SyntheticSequenceOptions noisy = sharp;
  noisy.noise_sigma = 3;
  vision::Image<unsigned char> a(80, 60), b(80, 60), c(80, 60);
  SyntheticSequence(sharp).render_frame(2, a);
  SyntheticSequence(blurred).render_frame(2, b);
  SyntheticSequence(noisy).render_frame(2, c);
  double blur_change = 0, noise_power = 0;
  for (int i = 0; i < 80 * 60; ++i) {
    blur_change += std::abs(a.data[i] - b.data[i]);
    noise_power += (a.data[i] - c.data[i]) * (a.data[i] - c.data[i]);
  }
  // Blur must change the pixels by more than half a grey level on average.
  EXPECT_GT(blur_change / (80 * 60), 0.5);
  // The root-mean-square difference from the noiseless frame must come to the noise sigma of 3,
  // within 0.4.
  EXPECT_NEAR(std::sqrt(noise_power / (80 * 60)), 3.0, 0.4);
}

TEST(SyntheticSequence, ReportsAnUnwritableDirectoryFromAnyWriterThread) {
  util::testing::TempDirectory dir;
  // A plain file named rgb blocks the image folder. The failure must reach the caller as an
  // exception even when it is raised on one of the 3 writer threads.
  util::testing::write_text_file(dir.file("rgb"), "a file where the image folder should be");
  SyntheticSequenceOptions options = small_options();
  EXPECT_THROW(SyntheticSequence(options).write(dir.path(), 3), std::runtime_error);
}

TEST(SyntheticSequence, RefusesAnOutputItCannotUseAndSaysWhy) {
  util::testing::TempDirectory dir;
  util::ensure_directory(dir.file("old"));
  util::testing::write_text_file(dir.file("old/rgb.txt"), "an older sequence");
  util::testing::write_text_file(dir.file("plain-file"), "not a folder");
  struct Case {
    std::string output;
    std::string message_part;
  };
  // Each output must be refused with a message that contains the given part: a non-empty folder, a
  // missing parent, and a path that is a file.
  const Case cases[] = {
      {dir.file("old"), "is not empty"},
      {dir.file("missing/parent/out"), "No such file or directory"},
      {dir.file("plain-file"), "exists and is not a folder"},
  };
  SyntheticSequenceOptions options = small_options();
  options.frame_count = 1;
  for (const Case& c : cases) {
    try {
      SyntheticSequence(options).write(c.output);
      ADD_FAILURE() << c.output << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
  // Refusing the non-empty folder must leave its file as it was.
  EXPECT_EQ(util::testing::read_text_file(dir.file("old/rgb.txt")), "an older sequence");
}

TEST(SyntheticSequence, RefusesOptionsItCannotWrite) {
  struct Case {
    const char* what;
    void (*spoil)(SyntheticSequenceOptions&);
  } cases[] = {
      {"no frames", [](SyntheticSequenceOptions& o) { o.frame_count = 0; }},
      {"zero width", [](SyntheticSequenceOptions& o) { o.width = 0; }},
      {"format 4", [](SyntheticSequenceOptions& o) { o.video_format = 4; }},
      {"zero rate", [](SyntheticSequenceOptions& o) { o.frames_per_second = 0; }},
      // Hours between frames at 100 Hz: more samples than a reader keeps.
      {"slow frames", [](SyntheticSequenceOptions& o) { o.frames_per_second = 1e-4; }},
      {"infinite motion rate",
       [](SyntheticSequenceOptions& o) {
         o.motion_rate_hz = std::numeric_limits<double>::infinity();
       }},
      {"comment in model", [](SyntheticSequenceOptions& o) { o.device_model = "a#b"; }},
      {"no blur samples", [](SyntheticSequenceOptions& o) { o.blur_samples = 0; }},
      {"negative exposure", [](SyntheticSequenceOptions& o) { o.exposure_s = -1; }},
      {"distortion past the model", [](SyntheticSequenceOptions& o) { o.distortion_omega = 10; }},
      {"negative distortion", [](SyntheticSequenceOptions& o) { o.distortion_omega = -0.1; }},
  };
  // Each case starts from the valid small options and spoils one thing, so each throw comes from
  // that one option.
  for (const Case& c : cases) {
    SyntheticSequenceOptions o = small_options();
    c.spoil(o);
    // The constructor itself must reject the options, before anything is written.
    EXPECT_THROW(SyntheticSequence{o}, std::invalid_argument) << c.what;
  }
  // An unknown path name throws, and a known one maps to its kind.
  EXPECT_THROW(path_kind_from_name("circle"), std::invalid_argument);
  EXPECT_EQ(path_kind_from_name("orbit"), PathKind::orbit);
}

}  // namespace
}  // namespace platform
