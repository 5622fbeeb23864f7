// Reads a sequence directory, the stand-in for the phone's camera and motion sensors:
// rgb.txt, motion.txt, accelerometer.txt (optional), groundtruth.txt (optional) and
// sequence.conf. The text files are read and checked whole at construction; images are
// decoded one frame at a time into any of the SDK's four video formats. Every problem is a
// SequenceError whose message starts with the file's path and, for a line, its number.
// One reader is used on one thread; motion values are in the axes the app hands to the SDK
// (see platform/synthetic_sequence.h for that convention).
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

class SequenceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The SDK's video formats: how the pixels of one frame are laid out.
enum VideoFormat : int {
  kVideoRgb565 = 0,      // 16-bit 5-6-5, native byte order
  kVideoGray = 1,        // packed 8-bit grey
  kVideoBgra = 2,        // 32-bit B, G, R, A bytes
  kVideoGrayInPlace = 3  // packed 8-bit grey, handed over without a copy
};
int bytes_per_pixel(int video_format);  // std::invalid_argument outside 0 to 3

// The most frames, and samples or poses per file, that a reader keeps: nine hours of frames
// at 30 Hz, ten hours of samples at 100 Hz. Stored entries take several times the bytes of
// their shortest line, so the text size alone does not bound them.
constexpr std::size_t kMaxSequenceFrames = 1000000;
constexpr std::size_t kMaxSequenceSamples = 3600000;

struct MotionSample {
  double time_seconds = 0;
  TooN::Vector<3> user_acceleration_g = TooN::Zeros;
  TooN::Vector<3> rotation_rate_rad_per_s = TooN::Zeros;
  TooN::Vector<3> gravity_g = TooN::Zeros;
};

struct AccelerometerSample {
  double time_seconds = 0;
  TooN::Vector<3> acceleration_g = TooN::Zeros;
};

struct GroundTruthPose {
  double time_seconds = 0;
  TooN::SE3<double> pose_camera_to_world;  // maps camera-frame points into the world
};

// sequence.conf: "[video]" width, height, format; "[device]" model; "[camera]" parameters
// (a "vision.camera_parameters" text that replaces the device's own; empty keeps it).
struct SequenceInfo {
  int video_width = 0;
  int video_height = 0;
  int video_format = kVideoBgra;
  std::string device_model;
  std::string camera_parameters;
};

struct FrameEntry {
  double time_seconds = 0;
  std::string image_path;  // as written in rgb.txt, relative to the sequence directory
  int line = 0;            // line of rgb.txt
};

struct SequenceFrame {
  std::size_t index = 0;
  double time_seconds = 0;
  int video_format = kVideoBgra;
  int width = 0, height = 0;
  // width x height pixels of the format, rows packed, followed by 32 zero bytes so that
  // code allowed to read a block past a row's end stays inside the buffer.
  std::vector<unsigned char> pixels;
  // The samples stamped after the previous frame and at or before this one (for the first
  // frame: every sample at or before it), in time order, as a phone delivers them.
  std::vector<MotionSample> motion;
  std::vector<AccelerometerSample> accelerometer;
};

class SequenceReader {
 public:
  // Reads and checks every text file of the directory; images are only looked at later.
  explicit SequenceReader(const std::string& directory);

  const std::string& directory() const { return directory_; }
  const SequenceInfo& info() const { return info_; }
  // Sorted by time (stable, so equal stamps keep their file order).
  const std::vector<FrameEntry>& frames() const { return frames_; }
  const std::vector<MotionSample>& motion() const { return motion_; }
  const std::vector<AccelerometerSample>& accelerometer() const { return accelerometer_; }
  const std::vector<GroundTruthPose>& ground_truth() const { return ground_truth_; }
  std::size_t frame_count() const { return frames_.size(); }
  // What the reader accepted but a user should hear about once (lines out of time order,
  // repeated time stamps, a motion file without samples), one line each.
  const std::vector<std::string>& warnings() const { return warnings_; }

  // Frame index (0 to frame_count() - 1) decoded into the video format with its samples.
  // The image (PNG or JPEG, grey or colour) must have the size of sequence.conf.
  SequenceFrame read_frame(std::size_t index, int video_format) const;
  // The same frame's stamp and samples without its image (a frame the capture discards).
  SequenceFrame read_samples(std::size_t index) const;

  // The ground-truth pose closest in time to t, when one lies within max_difference_seconds.
  const GroundTruthPose* ground_truth_near(double t, double max_difference_seconds) const;

 private:
  std::string directory_;
  SequenceInfo info_;
  std::vector<FrameEntry> frames_;
  std::vector<MotionSample> motion_;
  std::vector<AccelerometerSample> accelerometer_;
  std::vector<GroundTruthPose> ground_truth_;
  std::vector<std::string> warnings_;
};

// Pixels of channels bytes each (1 grey, 2 grey-alpha, 3 RGB, 4 RGBA, rows packed) in the
// video format, with the 32 spare bytes of SequenceFrame::pixels. Colour becomes grey as
// (R + G + B) / 3, the SDK's own rule; grey becomes colour with R = G = B and opaque alpha.
std::vector<unsigned char> convert_to_video_format(const unsigned char* pixels, int width,
                                                   int height, int channels, int video_format);

}  // namespace platform
