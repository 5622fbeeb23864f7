#include "tools/euroc-convert/euroc_convert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/sequence_reader.h"
#include "sdk/core/png_writer.h"
#include "sdk/core/testing/temp_directory.h"

namespace euroc {
namespace {

using util::testing::write_text_file;

// A small EuRoC folder: three 4 x 2 grey images, the camera turned against the body (its x
// along the body's y, y along z, z along x) and 10 cm ahead, an IMU at rest on the body's
// axes, and a ground-truth body pose.
class EurocFolder {
 public:
  EurocFolder() {
    std::filesystem::create_directories(dir_.path() + "/mav0/cam0/data");
    std::filesystem::create_directories(dir_.path() + "/mav0/imu0");
    std::filesystem::create_directories(dir_.path() + "/mav0/state_groundtruth_estimate0");
    write("mav0/cam0/sensor.yaml",
          "sensor_type: camera\nT_BS:\n  cols: 4\n  rows: 4\n  data: [0.0, 0.0, 1.0, 0.1,\n"
          "         1.0, 0.0, 0.0, 0.0,\n         0.0, 1.0, 0.0, 0.0,\n"
          "         0.0, 0.0, 0.0, 1.0]\nresolution: [4, 2]\ncamera_model: pinhole\n"
          "intrinsics: [2.0, 2.0, 1.5, 0.5]\n");
    write("mav0/imu0/sensor.yaml",
          "T_BS:\n  data: [1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, "
          "0.0, 1.0]\n");
    std::string cam = "#timestamp [ns],filename\r\n";
    const unsigned char pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 3; ++i) {
      const std::string stamp = std::to_string(1000000000LL + i * 50000000LL);
      vision::write_png_file(dir_.path() + "/mav0/cam0/data/" + stamp + ".png", pixels, 4, 2, 1, 4);
      cam += stamp + "," + stamp + ".png\r\n";
    }
    write("mav0/cam0/data.csv", cam);
    write("mav0/imu0/data.csv",
          "#timestamp,w_x,w_y,w_z,a_x,a_y,a_z\n"
          "995000000,0.1,0.2,0.3,0,0,9.80665\n"
          "1045000000,0.1,0.2,0.3,0,0,9.80665\n");
    write("mav0/state_groundtruth_estimate0/data.csv",
          "#timestamp,p_x,p_y,p_z,q_w,q_x,q_y,q_z,v_x,v_y,v_z\n"
          "1000000000,1,2,3,1,0,0,0,0,0,0\n");
  }
  void write(const std::string& name, const std::string& text) {
    write_text_file(dir_.path() + "/" + name, text);
  }
  const std::string& path() const { return dir_.path(); }

 private:
  util::testing::TempDirectory dir_;
};

void expect_vector(const TooN::Vector<3>& v, double x, double y, double z) {
  EXPECT_NEAR(v[0], x, 1e-6);
  EXPECT_NEAR(v[1], y, 1e-6);
  EXPECT_NEAR(v[2], z, 1e-6);
}

TEST(EurocConvert, WritesASequenceInTheCamerasAxesThatTheReaderReplays) {
  EurocFolder folder;
  util::testing::TempDirectory out;
  const std::string sequence_dir = out.path() + "/seq";
  const ConversionResult result = convert(folder.path(), sequence_dir, "iPhone4,1");
  EXPECT_EQ(result.frames, 3u);
  EXPECT_EQ(result.imu_samples, 2u);
  EXPECT_EQ(result.ground_truth_poses, 1u);

  const platform::SequenceReader reader(sequence_dir);
  EXPECT_EQ(reader.info().video_width, 4);
  EXPECT_EQ(reader.info().video_height, 2);
  EXPECT_EQ(reader.info().camera_parameters, "0.5;0;2;0.5;0.5");
  ASSERT_EQ(reader.frame_count(), 3u);
  EXPECT_NEAR(reader.frames()[1].time_seconds, 1.05, 1e-9);
  const platform::SequenceFrame frame = reader.read_frame(0, platform::kVideoGray);
  EXPECT_EQ(frame.pixels[7], 8);

  // At rest the IMU feels 1 g up its z axis, the body's x axis is the camera's z and the
  // body's z the camera's y: gravity pulls along the camera's -y. A phone reports that pull,
  // and the axes the app hands the SDK are opposite the camera's, so the sequence holds +y:
  // what the IMU itself reports.
  ASSERT_EQ(frame.accelerometer.size(), 1u);
  expect_vector(frame.accelerometer[0].acceleration_g, 0, 1, 0);
  ASSERT_EQ(frame.motion.size(), 1u);
  expect_vector(frame.motion[0].gravity_g, 0, 1, 0);
  expect_vector(frame.motion[0].user_acceleration_g, 0, 0, 0);
  // The world turns against the camera's own turn, in the camera's axes.
  expect_vector(frame.motion[0].rotation_rate_rad_per_s, -0.2, -0.3, -0.1);

  ASSERT_EQ(reader.ground_truth().size(), 1u);
  const TooN::SE3<double>& pose = reader.ground_truth()[0].pose_camera_to_world;
  expect_vector(pose.get_translation(), 1.1, 2, 3);
  // The camera's optical axis (z) is the body's x in the world.
  expect_vector(pose.get_rotation() * TooN::makeVector(0.0, 0.0, 1.0), 1, 0, 0);
}

TEST(EurocConvert, BadFoldersAreRefusedWithTheFileAndLine) {
  struct Case {
    const char* file;
    std::string text;
    std::string error;  // the end of the message
  };
  const Case cases[] = {
      {"mav0/imu0/data.csv", "1,0,0,0,0,0,nan\n",
       "mav0/imu0/data.csv:1: not a finite number: 'nan'"},
      {"mav0/imu0/data.csv", "1,0,0\n", "mav0/imu0/data.csv:1: needs 7 comma-separated fields"},
      {"mav0/cam0/data.csv", "1,../../etc/passwd\n", "not a plain file name: ../../etc/passwd"},
      {"mav0/cam0/data.csv", "1,missing.png\n",
       "cannot copy image missing.png: No such file or directory"},
      {"mav0/cam0/data.csv", "# only a header\n", "mav0/cam0/data.csv: lists no images"},
      {"mav0/cam0/sensor.yaml", "T_BS:\n  data: [1, 0, 0]\n", "T_BS needs 16 numbers"},
      {"mav0/imu0/sensor.yaml", "", "mav0/imu0/sensor.yaml: has no T_BS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EurocFolder folder;
    folder.write(c.file, c.text);
    util::testing::TempDirectory out;
    try {
      convert(folder.path(), out.path() + "/seq", "iPhone4,1");
      ADD_FAILURE() << "no error";
    } catch (const ConversionError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.substr(message.size() - std::min(message.size(), c.error.size())), c.error);
    }
  }
  // An output folder that holds anything is left alone.
  EurocFolder folder;
  util::testing::TempDirectory out;
  write_text_file(out.path() + "/keep.txt", "mine");
  EXPECT_THROW(convert(folder.path(), out.path(), "iPhone4,1"), ConversionError);
}

}  // namespace
}  // namespace euroc
