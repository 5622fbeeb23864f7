#include "platform/sequence_devices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/synthetic_sequence.h"
#include "platform/testing/virtual_run_loop.h"
#include "sdk/core/png_writer.h"
#include "sdk/core/testing/temp_directory.h"

namespace platform {
namespace {

using util::testing::write_text_file;

// Four 2 x 1 frames at 1.0, 1.05, 1.1 and 1.2 s, with motion and accelerometer samples whose
// first component names the sample.
class SequenceDevicesTest : public ::testing::Test {
 protected:
  SequenceDevicesTest() {
    write_text_file(dir.file("sequence.conf"),
                    "[video]\nwidth=2\nheight=1\nformat=2\n[device]\nmodel=iPhone4,1\n");
    write_text_file(dir.file("rgb.txt"), "1.0 a.png\n1.05 b.png\n1.1 c.png\n1.2 d.png\n");
    write_text_file(dir.file("motion.txt"),
                    "0.99 1 0 0 0 0 0 0 0 1\n1.04 2 0 0 0 0 0 0 0 1\n1.045 3 0 0 0 0 0 0 0 1\n"
                    "1.09 4 0 0 0 0 0 0 0 1\n");
    write_text_file(dir.file("accelerometer.txt"), "1.0 0.1 0 1\n1.19 0.2 0 1\n");
    const unsigned char pixels[6] = {1, 2, 3, 4, 5, 6};
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) {
      vision::write_png_file(dir.file(name), pixels, 2, 1, 3, 6);
    }
  }

  // Each delivery as its time stamp and the motion manager's readings at that moment.
  struct Delivery {
    double time, motion, accelerometer;
  };
  void watch(SequenceCamera& camera, SequenceMotionManager& motion) {
    camera.set_frame_handler([&](const CapturedFrame& frame) {
      EXPECT_EQ(frame.width, 2);
      EXPECT_EQ(frame.pixels[0], 3);  // BGRA: blue first
      const MotionSample* m = motion.device_motion();
      const AccelerometerSample* a = motion.accelerometer_data();
      // The sequence's first axis is the phone's second.
      deliveries.push_back(
          {frame.time_seconds, m ? m->user_acceleration_g[1] : -1, a ? a->acceleration_g[1] : -1});
    });
    camera.set_end_handler([&] { ++ends; });
  }

  util::testing::TempDirectory dir;
  VirtualRunLoop loop;
  std::vector<Delivery> deliveries;
  int ends = 0;
};

TEST_F(SequenceDevicesTest, FramesComeAtThePaceOfTheirStampsWithTheLatestSamples) {
  const SequenceReader reader(dir.path());
  SequenceMotionManager motion(reader);
  ASSERT_TRUE(motion.device_motion_available());
  motion.start_device_motion_updates();
  motion.start_accelerometer_updates();
  SequenceCamera camera(reader, loop, &motion, true);
  watch(camera, motion);
  camera.start();
  loop.advance(0);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].motion, 1);
  EXPECT_DOUBLE_EQ(deliveries[0].accelerometer, 0.1);
  loop.advance(0.049);
  EXPECT_EQ(deliveries.size(), 1u);
  loop.advance(0.002);
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[1].motion, 3);  // the last of the two that came with it

  camera.stop();  // the sequence waits while the camera is stopped
  loop.advance(5);
  EXPECT_EQ(deliveries.size(), 2u);
  camera.start();
  loop.advance(0.05);
  loop.advance(0.1);
  ASSERT_EQ(deliveries.size(), 4u);
  EXPECT_DOUBLE_EQ(deliveries[3].accelerometer, 0.2);
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(camera.running());
}

// 20 frames 50 ms apart, with a device-motion sample at each frame whose first component is
// the frame's number.
void write_paced_sequence(const util::testing::TempDirectory& dir) {
  write_text_file(dir.file("sequence.conf"), "[video]\nwidth=2\nheight=1\nformat=2\n");
  std::string list, motion;
  const unsigned char pixels[6] = {1, 2, 3, 4, 5, 6};
  for (int i = 0; i < 20; ++i) {
    const std::string name = std::to_string(i) + ".png";
    vision::write_png_file(dir.file(name), pixels, 2, 1, 3, 6);
    list += std::to_string(i * 0.05) + " " + name + "\n";
    motion += std::to_string(i * 0.05) + " " + std::to_string(i) + " 0 0 0 0 0 0 0 1\n";
  }
  write_text_file(dir.file("rgb.txt"), list);
  write_text_file(dir.file("motion.txt"), motion);
}

// The handlers below take their time on the loop's clock, which is virtual: the pace is
// checked against the time the frames cost, not against how busy the test machine is.
TEST(SequenceCameraPace, TimeSpentOnEachFrameDoesNotStretchThePace) {
  // Each frame takes 30 ms to handle: at their stamps' pace the run takes about 1 s; a pace
  // that waited 50 ms after each frame was handled would take 1.6 s.
  util::testing::TempDirectory dir;
  write_paced_sequence(dir);
  const SequenceReader reader(dir.path());
  VirtualRunLoop loop;
  SequenceCamera camera(reader, loop, nullptr, true);
  int frames = 0;
  camera.set_frame_handler([&](const CapturedFrame&) {
    ++frames;
    loop.elapse(0.03);
  });
  bool ended = false;
  camera.set_end_handler([&] { ended = true; });
  const double start = loop.now_seconds();
  camera.start();
  ASSERT_TRUE(loop.run_until([&] { return ended; }, 10));
  EXPECT_EQ(frames, 20);
  EXPECT_LT(loop.now_seconds() - start, 1.35);
}

TEST(SequenceCameraPace, AnAppSlowerThanTheCameraGetsItsLatestFramesAtTheTruePace) {
  // Each frame takes 120 ms to handle, more than two frames' spacing: a camera that discards
  // late frames still ends after about 1 s, handing over the frames due when the app is
  // ready, while every sample reaches the sensors in order.
  util::testing::TempDirectory dir;
  write_paced_sequence(dir);
  const SequenceReader reader(dir.path());
  VirtualRunLoop loop;
  SequenceMotionManager motion(reader);
  motion.start_device_motion_updates();
  SequenceCamera camera(reader, loop, &motion, true);
  camera.set_discard_late_frames(true);
  std::vector<double> frames, samples;
  camera.set_frame_handler([&](const CapturedFrame& frame) {
    frames.push_back(frame.time_seconds);
    samples.push_back(motion.device_motion()->user_acceleration_g[1]);
    loop.elapse(0.12);
  });
  bool ended = false;
  camera.set_end_handler([&] { ended = true; });
  const double start = loop.now_seconds();
  camera.start();
  ASSERT_TRUE(loop.run_until([&] { return ended; }, 10));
  EXPECT_LT(loop.now_seconds() - start, 1.35);
  ASSERT_GE(frames.size(), 5u);
  EXPECT_LE(frames.size(), 11u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // The motion manager holds the sample of the frame handed over, however many were skipped.
    EXPECT_NEAR(samples[i], frames[i] / 0.05, 1e-6);
  }
  EXPECT_EQ(camera.frames_read(), 20u);
}

TEST_F(SequenceDevicesTest, ALoopingCameraPlaysAgainWithStampsThatKeepGrowing) {
  const SequenceReader reader(dir.path());
  SequenceMotionManager motion(reader);
  motion.start_device_motion_updates();
  SequenceCamera camera(reader, loop, &motion, true);
  camera.set_looping(true);
  std::vector<double> frames, samples;
  camera.set_frame_handler([&](const CapturedFrame& frame) {
    frames.push_back(frame.time_seconds);
    samples.push_back(motion.device_motion()->time_seconds);
  });
  camera.set_end_handler([&] { ++ends; });
  camera.start();
  loop.advance(0.49);
  // Four frames, then again one spacing (0.05 s) after the last: a play lasts 0.25 s.
  const std::vector<double> expected = {1.0, 1.05, 1.1, 1.2, 1.25, 1.3, 1.35, 1.45};
  ASSERT_EQ(frames.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(frames[i], expected[i], 1e-9);
  EXPECT_NEAR(samples[4], 0.99 + 0.25, 1e-9);  // the first frame's samples, played again
  EXPECT_NEAR(camera.sequence_time(), 1.45, 1e-9);
  EXPECT_EQ(ends, 0);
  EXPECT_TRUE(camera.running());
}

TEST_F(SequenceDevicesTest, FramesTooCloseForTheFrameRateAreDroppedButTheirSamplesKept) {
  const SequenceReader reader(dir.path());
  SequenceMotionManager motion(reader);
  motion.start_device_motion_updates();
  SequenceCamera camera(reader, loop, &motion, false);
  camera.set_frame_rate(15);
  watch(camera, motion);
  camera.start();
  loop.advance(0);  // as fast as the loop goes
  ASSERT_EQ(deliveries.size(), 3u);
  EXPECT_DOUBLE_EQ(deliveries[1].time, 1.1);
  EXPECT_EQ(deliveries[1].motion, 4);
  EXPECT_EQ(deliveries[1].accelerometer, -1);  // accelerometer updates were not started
  EXPECT_EQ(camera.frames_read(), 4u);
  EXPECT_EQ(camera.frames_delivered(), 3u);
  EXPECT_EQ(ends, 1);
}

TEST_F(SequenceDevicesTest, AFolderWithoutMotionOffersOnlyTheAccelerometer) {
  write_text_file(dir.file("motion.txt"), "");
  const SequenceReader reader(dir.path());
  SequenceMotionManager motion(reader);
  EXPECT_FALSE(motion.device_motion_available());
  EXPECT_TRUE(motion.accelerometer_available());
  motion.start_device_motion_updates();
  EXPECT_FALSE(motion.device_motion_active());
}

// What the phone's motion manager reports, in the phone's axes (x to the right of the portrait
// screen, y up it, z out of it), for a synthetic phone looking down at the table while it turns
// to the left about the vertical: gravity pulls down the screen of an upright phone and towards
// the side that is lowest of a turned one, away from the screen (the back camera looks down),
// and the turn is counter-clockwise about whichever axis points up.
TEST(SyntheticPhone, MotionManagerReportsWhatAPhoneHeldThatWayReports) {
  struct Case {
    PhoneHold hold;
    int up_axis;     // the phone's axis nearest the vertical
    double up_sign;  // whether it points up (1) or down (-1)
  };
  for (const Case& c : {Case{PhoneHold::upright, 1, 1}, Case{PhoneHold::left, 0, 1},
                        Case{PhoneHold::right, 0, -1}}) {
    SyntheticSequenceOptions o;
    o.width = 64;
    o.height = 48;
    o.frame_count = 3;
    o.path.kind = PathKind::rotation;
    o.path.hold = c.hold;
    util::testing::TempDirectory dir;
    SyntheticSequence(o).write(dir.path());
    const SequenceReader reader(dir.path());
    SequenceMotionManager motion(reader);
    motion.start_device_motion_updates();
    motion.start_accelerometer_updates();
    motion.take_samples(reader.read_samples(1));
    const MotionSample* m = motion.device_motion();
    const AccelerometerSample* a = motion.accelerometer_data();
    ASSERT_TRUE(m && a);
    const TooN::Vector<3>& g = m->gravity_g;
    const int side = 1 - c.up_axis;
    EXPECT_LT(c.up_sign * g[c.up_axis], -0.5) << phone_hold_name(c.hold) << " gravity " << g;
    EXPECT_LT(std::abs(g[side]), 0.05) << phone_hold_name(c.hold) << " gravity " << g;
    EXPECT_LT(g[2], -0.3) << phone_hold_name(c.hold) << " gravity " << g;
    EXPECT_NEAR(TooN::norm(g), 1.0, 1e-9);
    // At rest but for the turn, the accelerometer reads gravity and little else.
    EXPECT_LT(TooN::norm(a->acceleration_g - g), 0.05) << phone_hold_name(c.hold);
    const TooN::Vector<3>& r = m->rotation_rate_rad_per_s;
    EXPECT_GT(c.up_sign * r[c.up_axis], 0.2) << phone_hold_name(c.hold) << " rate " << r;
    EXPECT_LT(std::abs(r[side]), 0.05) << phone_hold_name(c.hold) << " rate " << r;
  }
}

}  // namespace
}  // namespace platform
