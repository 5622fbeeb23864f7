/*
 * Checks SequenceReader against small sequence directories built in temporary folders. Each test
 * starts from a SequenceDir holding a valid 2 x 1 grey sequence of three frames, then overwrites
 * or removes files before it constructs the reader. The constructor parses and checks the text
 * files, so most failures surface there; image problems surface only in read_frame. error_of
 * drives both stages and returns the SequenceError message, and the tests compare its exact
 * path-and-line prefix. The other tests cover how samples are split among frames, the warnings,
 * unit conversion, pixel conversion into each video format, and ground-truth lookup.
 */
#include "platform/sequence_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/core/jpeg_codec.h"
#include "sdk/core/png_writer.h"
#include "sdk/core/testing/temp_directory.h"

namespace platform {
namespace {

using util::testing::write_text_file;

// A 2 x 1 sequence directory; each test writes what it needs over the defaults.
class SequenceDir {
 public:
  SequenceDir() {
    // Format 1 is kVideoGray. Tests that overwrite this file without a [device] section get an
    // empty device model.
    write("sequence.conf", "[video]\nwidth=2\nheight=1\nformat=1\n[device]\nmodel=iPhone4,1\n");
    write("rgb.txt", "# time path\n1.0 a.png\n2.0 b.png\n3.0 c.png\n");
    // Tests that care about samples write their own motion file over this empty one.
    write("motion.txt", "");
    // Each image is 2 x 1 with three bytes per pixel, matching the configured size, so read_frame
    // succeeds on every default frame.
    for (const char* name : {"a.png", "b.png", "c.png"}) image(name, {10, 20, 30, 40, 50, 60}, 3);
  }
  void write(const std::string& name, const std::string& text) {
    write_text_file(dir_.file(name), text);
  }
  void image(const std::string& name, const std::vector<unsigned char>& pixels, int channels) {
    // The row stride is 2 * channels bytes because every test image is two pixels wide and one
    // high.
    vision::write_png_file(dir_.file(name), pixels.data(), 2, 1, channels, 2 * channels);
  }
  const std::string& path() const { return dir_.path(); }

 private:
  util::testing::TempDirectory dir_;
};

// Builds a reader and, when read_frame is 0 or more, also decodes that frame as grey and discards
// it. Returns the SequenceError message, or "no error" when both steps succeed. Other exception
// types are not caught, so they fail the test.
std::string error_of(const std::string& directory, int read_frame = -1) {
  try {
    SequenceReader reader(directory);
    if (read_frame >= 0) reader.read_frame(read_frame, kVideoGray);
  } catch (const SequenceError& e) {
    return e.what();
  }
  return "no error";
}

TEST(SequenceReader, HandsEachFrameTheSamplesAfterThePreviousFrameUpToItsOwnTime) {
  SequenceDir dir;
  // Out of file order on purpose: samples are sorted by time. A sample stamped exactly at
  // a frame's time belongs to that frame, not the next.
  dir.write("motion.txt",
            "# time uax uay uaz rx ry rz gx gy gz\n"
            "1.5 0 0 0 0 0 0 0 0 1\n"
            "0.5 0 0 0 0 0 0 0 0 1\n"
            "  # an indented comment\n"
            "\n"
            "1.0 0 0 0 0 0 0 0 0 1\r\n"
            "2.0 0 0 0 0 0 0 0 0 1\n"
            "3.5 0 0 0 0 0 0 0 0 1\n");
  // Both stamps lie after frame 1 (2.0) and at or before frame 2 (3.0). Frame 1 therefore gets
  // none, and frame 2 gets both, sorted as 2.0001 then 2.9.
  dir.write("accelerometer.txt", "2.9 0 0 1\n2.0001 0 0 1\n");
  SequenceReader reader(dir.path());
  ASSERT_EQ(reader.frame_count(), 3u);
  auto times = [](const auto& samples) {
    std::vector<double> t;
    for (const auto& s : samples) t.push_back(s.time_seconds);
    return t;
  };
  // The sorted samples are 0.5, 1.0, 1.5, 2.0 and 3.5. Frame 0 at 1.0 takes everything up to and
  // including 1.0, and frame 1 takes (1.0, 2.0]. The line ending in \r\n, the blank line and the
  // indented comment line are all accepted.
  EXPECT_EQ(times(reader.read_frame(0, kVideoGray).motion), (std::vector<double>{0.5, 1.0}));
  EXPECT_EQ(times(reader.read_frame(1, kVideoGray).motion), (std::vector<double>{1.5, 2.0}));
  EXPECT_TRUE(reader.read_frame(2, kVideoGray).motion.empty());  // 3.5 is after the last frame
  EXPECT_TRUE(reader.read_frame(1, kVideoGray).accelerometer.empty());
  EXPECT_EQ(times(reader.read_frame(2, kVideoGray).accelerometer),
            (std::vector<double>{2.0001, 2.9}));
  // The tenth field lands in gravity_g[2], which checks the order of the fields.
  EXPECT_EQ(reader.read_frame(0, kVideoGray).motion[0].gravity_g[2], 1.0);
}

TEST(SequenceReader, SortsFramesByTime) {
  SequenceDir dir;
  dir.write("rgb.txt", "2.0 b.png\n1.0 a.png\n");
  SequenceReader reader(dir.path());
  EXPECT_EQ(reader.frames()[0].image_path, "a.png");
  // After sorting, line still holds the entry's rgb.txt line: a.png was written second.
  EXPECT_EQ(reader.frames()[0].line, 2);
}

TEST(SequenceReader, WarnsOnceAboutTimeOrderRepeatsAndAnEmptyMotionFile) {
  struct Case {
    const char* rgb;
    std::string motion;
    std::vector<std::string> warnings;  // each the end of one warning, in order
  };
  // A time followed by these nine fields gives the ten fields that a motion line needs.
  const std::string sample = " 0 0 0 0 0 0 0 0 1\n";
  // Second case: 1.0 after 2.0 and 0.5 after 3.0 are the two lines that go back in time. Third
  // case: the second and third 1.0 each repeat a stamp. Fourth case: a motion file holding only a
  // comment counts as having no samples.
  const Case cases[] = {
      {"1.0 a.png\n2.0 b.png\n", "1.0" + sample, {}},
      {"2.0 b.png\n1.0 a.png\n3.0 c.png\n0.5 a.png\n",
       "1.0" + sample,
       {"rgb.txt: 2 line(s) go back in time; replayed in time order"}},
      {"1.0 a.png\n1.0 b.png\n1.0 c.png\n", "1.0" + sample, {"rgb.txt: 2 repeated time stamp(s)"}},
      {"1.0 a.png\n",
       "# header only\n",
       {"motion.txt: lists no samples; the SDK gets no device motion"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rgb);
    SequenceDir dir;
    dir.write("rgb.txt", c.rgb);
    dir.write("motion.txt", c.motion);
    const SequenceReader reader(dir.path());
    ASSERT_EQ(reader.warnings().size(), c.warnings.size());
    for (std::size_t i = 0; i < c.warnings.size(); ++i) {
      const std::string& w = reader.warnings()[i];
      // Only the end of each warning is compared, because a warning begins with the file's path.
      // std::min keeps substr in range when a warning is shorter than the expectation, so the
      // check fails instead of throwing.
      EXPECT_EQ(w.substr(w.size() - std::min(w.size(), c.warnings[i].size())), c.warnings[i]);
    }
  }
}

// A public recording: no motion.txt, an accelerometer in m/s^2. It reads as a device with an
// accelerometer alone, its readings in g; readings near 1 g stay as they are.
TEST(SequenceReader, ReadsAFolderWithoutDeviceMotionAsAnAccelerometerAloneInG) {
  struct Case {
    const char* accelerometer;
    double first_z;
    std::size_t warnings;
  };
  // First case: 9.80665 m/s^2 is one standard gravity, so z becomes 1.0 and 4.903325 becomes 0.5,
  // with one warning that mentions m/s^2. Second case: readings already near 1 g are kept as they
  // are, and no warning is given.
  const Case cases[] = {{"0.9 0 0 9.80665\n1.9 0 4.903325 8.0\n", 1.0, 1},
                        {"0.9 0 0 1\n1.9 0 0.5 0.8\n", 1.0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accelerometer);
    SequenceDir dir;
    // A missing motion.txt leaves the reader with no motion samples; it is not an error.
    std::remove((dir.path() + "/motion.txt").c_str());
    dir.write("accelerometer.txt", c.accelerometer);
    const SequenceReader reader(dir.path());
    EXPECT_TRUE(reader.motion().empty());
    ASSERT_EQ(reader.warnings().size(), c.warnings);
    if (c.warnings > 0) {
      EXPECT_NE(reader.warnings()[0].find("m/s^2"), std::string::npos);
    }
    const SequenceFrame frame = reader.read_frame(0, kVideoGray);
    EXPECT_TRUE(frame.motion.empty());
    // Only the 0.9 reading lies at or before frame 0 (1.0); the 1.9 reading goes to frame 1 (2.0).
    ASSERT_EQ(frame.accelerometer.size(), 1u);
    EXPECT_NEAR(frame.accelerometer[0].acceleration_g[2], c.first_z, 1e-12);
    EXPECT_NEAR(reader.read_frame(1, kVideoGray).accelerometer[0].acceleration_g[1], 0.5, 1e-12);
  }
}

TEST(SequenceReader, ConvertsColourAndGreyPixelsIntoEveryVideoFormat) {
  SequenceDir dir;
  dir.image("a.png", {10, 20, 30, 248, 252, 8}, 3);
  SequenceReader reader(dir.path());
  // With integer division, (10 + 20 + 30) / 3 = 20 and (248 + 252 + 8) / 3 = 169.
  const std::vector<unsigned char> grey = {20, (248 + 252 + 8) / 3};
  for (int format : {kVideoGray, kVideoGrayInPlace}) {
    const SequenceFrame f = reader.read_frame(0, format);
    // Two grey bytes plus the 32 spare zero bytes.
    ASSERT_EQ(f.pixels.size(), 2u + 32u);
    EXPECT_EQ(std::vector<unsigned char>(f.pixels.begin(), f.pixels.begin() + 2), grey);
  }
  const SequenceFrame bgra = reader.read_frame(0, kVideoBgra);
  // BGRA reverses each RGB triple and appends an opaque alpha of 255.
  EXPECT_EQ(std::vector<unsigned char>(bgra.pixels.begin(), bgra.pixels.begin() + 8),
            (std::vector<unsigned char>{30, 20, 10, 255, 8, 252, 248, 255}));
  const SequenceFrame rgb565 = reader.read_frame(0, kVideoRgb565);
  std::uint16_t second;
  // Bytes 2 and 3 hold the second pixel; memcpy reads them as one 16-bit value in native byte
  // order.
  std::memcpy(&second, rgb565.pixels.data() + 2, 2);
  EXPECT_EQ(second, (31 << 11) | (63 << 5) | 1);  // 248 >> 3, 252 >> 2, 8 >> 3

  // Grey with alpha: the grey level in every colour channel, the alpha kept.
  dir.image("b.png", {90, 7, 200, 255}, 2);
  // b.png was rewritten after the reader was built, and the new image is still seen, because
  // images are decoded in read_frame, not at construction.
  const SequenceFrame grey_alpha = reader.read_frame(1, kVideoBgra);
  EXPECT_EQ(std::vector<unsigned char>(grey_alpha.pixels.begin(), grey_alpha.pixels.begin() + 8),
            (std::vector<unsigned char>{90, 90, 90, 7, 200, 200, 200, 255}));
  // Converting grey-alpha to grey keeps the grey level and drops the alpha.
  EXPECT_EQ(reader.read_frame(1, kVideoGray).pixels[1], 200);
}

TEST(SequenceReader, ReadsGreyAndColourJpegFramesOfTheSequencesSize) {
  SequenceDir dir;
  // There is no format line, and every frame must now be 16 x 8.
  dir.write("sequence.conf", "[video]\nwidth=16\nheight=8\n");
  auto write_jpeg = [&](const std::string& name, int width, int height, int colour_space,
                        const std::vector<unsigned char>& pixels) {
    unsigned size = 0;
    std::unique_ptr<unsigned char[]> jpeg(
        vision::encode_jpeg(width, height, pixels.data(), &size, 100, colour_space, false));
    dir.write(name, std::string(reinterpret_cast<const char*>(jpeg.get()), size));
  };
  std::vector<unsigned char> orange;
  // A 16 x 8 buffer of three bytes per pixel, every pixel (200, 100, 50).
  for (int i = 0; i < 16 * 8; ++i) orange.insert(orange.end(), {200, 100, 50});
  write_jpeg("a.png", 16, 8, 2, orange);  // the name does not decide the decoder
  write_jpeg("b.png", 16, 8, 1, std::vector<unsigned char>(16 * 8, 90));
  // c.png is 8 x 8 against the configured 16 x 8, which triggers the size error checked below.
  write_jpeg("c.png", 8, 8, 1, std::vector<unsigned char>(8 * 8, 90));
  write_jpeg("d.jpg", 16, 8, 2, orange);
  const std::string whole = util::testing::read_text_file(dir.path() + "/d.jpg");
  // Dropping the last 8 bytes truncates d.jpg, so decoding it has to fail.
  dir.write("d.jpg", whole.substr(0, whole.size() - 8));
  dir.write("rgb.txt", "1 a.png\n2 b.png\n3 c.png\n4 d.jpg\n");
  SequenceReader reader(dir.path());

  const SequenceFrame colour = reader.read_frame(0, kVideoBgra);
  ASSERT_EQ(colour.pixels.size(), 16u * 8u * 4u + 32u);
  for (std::size_t i = 0; i < 16 * 8 * 4; i += 4) {
    // The tolerance of 2 allows for JPEG's lossy rounding. BGRA order puts blue (50) first.
    EXPECT_NEAR(colour.pixels[i], 50, 2);
    EXPECT_NEAR(colour.pixels[i + 1], 100, 2);
    EXPECT_NEAR(colour.pixels[i + 2], 200, 2);
    EXPECT_EQ(colour.pixels[i + 3], 255);
  }
  // The image is uniform, so any pixel will do: (200 + 100 + 50) / 3 = 116.
  EXPECT_NEAR(reader.read_frame(0, kVideoGray).pixels[37], (200 + 100 + 50) / 3, 2);
  const SequenceFrame grey = reader.read_frame(1, kVideoBgra);
  EXPECT_NEAR(grey.pixels[4 * 50], 90, 1);
  // A grey JPEG becomes B = G = R, so the blue and red bytes of pixel 50 match.
  EXPECT_EQ(grey.pixels[4 * 50], grey.pixels[4 * 50 + 2]);
  EXPECT_EQ(error_of(dir.path(), 2), dir.path() + "/rgb.txt:3: image " + dir.path() +
                                         "/c.png: is 8x8, the sequence is 16x8");
  // Cut short: an error, not a frame half made of whatever the decoder filled in.
  EXPECT_EQ(error_of(dir.path(), 3)
                .rfind(dir.path() + "/rgb.txt:4: image " + dir.path() + "/d.jpg: JPEG data: ", 0),
            0u)
      << error_of(dir.path(), 3);
}

TEST(SequenceReader, ReadsTheConfigurationAndGroundTruth) {
  SequenceDir dir;
  // Without a format or [device] section, the default format applies and the device model stays
  // empty.
  dir.write("sequence.conf", "[video]\nwidth=2\nheight=1\n[camera]\nparameters=1;0;1.3;0.5;0.5\n");
  // A quarter turn about z, unnormalised on purpose: (0, 0, 2, 2).
  // The same turn with components whose squares overflow a double: still a quarter turn.
  dir.write("groundtruth.txt", "1.0 1 2 3 0 0 2 2\n2.0 0 0 0 0 0 0 1\n3.0 0 0 0 0 0 1e300 1e300\n");
  SequenceReader reader(dir.path());
  EXPECT_EQ(reader.info().video_format, kVideoBgra);  // the phone's own when not given
  EXPECT_EQ(reader.info().camera_parameters, "1;0;1.3;0.5;0.5");
  EXPECT_EQ(reader.info().device_model, "");
  const GroundTruthPose* g = reader.ground_truth_near(1.01, 0.02);
  ASSERT_NE(g, nullptr);
  const TooN::Vector<3> x = g->pose_camera_to_world * TooN::makeVector(1.0, 0.0, 0.0);
  EXPECT_NEAR(x[0], 1.0, 1e-12);
  EXPECT_NEAR(x[1], 3.0, 1e-12);
  EXPECT_NEAR(x[2], 3.0, 1e-12);
  // 1.5 is 0.5 s from both the pose at 1.0 and the pose at 2.0, beyond the 0.02 allowed, so
  // nothing is returned.
  EXPECT_EQ(reader.ground_truth_near(1.5, 0.02), nullptr);
  // Within 0.2, the pose at 2.0, 0.1 away, is the closest.
  EXPECT_EQ(reader.ground_truth_near(1.9, 0.2)->time_seconds, 2.0);
  const TooN::Vector<3> y =
      reader.ground_truth_near(3.0, 0.02)->pose_camera_to_world * TooN::makeVector(1.0, 0.0, 0.0);
  // The 1e300 quaternion still normalises to the same quarter turn, and with zero translation (1,
  // 0, 0) maps to (0, 1, 0).
  EXPECT_NEAR(y[0], 0.0, 1e-12);
  EXPECT_NEAR(y[1], 1.0, 1e-12);
  EXPECT_NEAR(y[2], 0.0, 1e-12);
}

TEST(SequenceReader, NamesTheFileAndLineOfEveryProblem) {
  const std::string okay_motion = "1.0 0 0 0 0 0 0 0 0 1\n";
  struct Case {
    const char* what;
    const char* file;
    const char* text;
    const char* expected;  // part of the message after the directory
  } cases[] = {
      {"short motion line", "motion.txt", "# c\n1.0 0 0 0 0 0 0 0 1\n",
       "/motion.txt:2: expected 10 fields"},
      {"word in accelerometer", "accelerometer.txt", "1.0 0 x 1\n",
       "/accelerometer.txt:1: field 3 is not a finite number: 'x'"},
      {"infinite time", "motion.txt", "inf 0 0 0 0 0 0 0 0 1\n", "/motion.txt:1: field 1"},
      {"path outside", "rgb.txt", "1.0 a.png\n2.0 ../b.png\n", "/rgb.txt:2: image path must be"},
      {"absolute path", "rgb.txt", "1.0 /etc/passwd\n", "/rgb.txt:1: image path must be"},
      {"no frames", "rgb.txt", "# nothing\n", "/rgb.txt: lists no frames"},
      {"zero quaternion", "groundtruth.txt", "1 0 0 0 0 0 0 0\n", "/groundtruth.txt:1: rotation"},
      {"no width", "sequence.conf", "[video]\nheight=1\n", "/sequence.conf: missing video.width"},
      {"bad format", "sequence.conf", "[video]\nwidth=2\nheight=1\nformat=4\n",
       "/sequence.conf: video format must be 0 to 3"},
      {"bad ini", "sequence.conf", "[video]\nwidth 2\n", "/sequence.conf:2:"},
      // A mistyped number is refused, not read in part or replaced by the default.
      {"width with a tail", "sequence.conf", "[video]\nwidth=2px\nheight=1\n",
       "/sequence.conf: video.width is not a whole number: '2px'"},
      {"format as a word", "sequence.conf", "[video]\nwidth=2\nheight=1\nformat=bgra\n",
       "/sequence.conf: video.format is not a whole number"},
      {"height past int", "sequence.conf", "[video]\nwidth=2\nheight=4294967297\n",
       "/sequence.conf: video.height is not a whole number"},
      {"absurd size", "sequence.conf", "[video]\nwidth=100000\nheight=100000\n",
       "/sequence.conf: video size must be"},
      {"negative size", "sequence.conf", "[video]\nwidth=-2\nheight=1\n",
       "/sequence.conf: video size must be"},
  };
  // Each case starts from the defaults plus a valid motion file, so only the one broken file can
  // raise the error.
  for (const Case& c : cases) {
    SequenceDir dir;
    dir.write("motion.txt", okay_motion);
    dir.write(c.file, c.text);
    // Only the start of the message after the directory is compared, leaving anything the reader
    // appends free to vary.
    EXPECT_EQ(error_of(dir.path()).rfind(dir.path() + c.expected, 0), 0u)
        << c.what << ": " << error_of(dir.path());
  }
}

TEST(SequenceReader, RefusesMoreFramesThanItKeepsAtTheFirstLineBeyond) {
  // Short lines would otherwise take many times their bytes once stored.
  SequenceDir dir;
  std::string rgb;
  // The loop writes 1000001 lines, one more than kMaxSequenceFrames. The image a never exists,
  // which does not matter because the constructor does not open images.
  for (int i = 0; i <= 1000000; ++i) rgb += "1 a\n";
  dir.write("rgb.txt", rgb);
  // The error names the first line past the limit.
  EXPECT_EQ(error_of(dir.path()), dir.path() + "/rgb.txt:1000001: more than 1000000 frames");
}

TEST(SequenceReader, ReportsMissingFilesAndBadImagesWithTheirRgbLine) {
  SequenceDir dir;
  std::remove((dir.path() + "/rgb.txt").c_str());
  EXPECT_EQ(error_of(dir.path()), dir.path() + "/rgb.txt: cannot be opened");

  SequenceDir missing_image;
  std::remove((missing_image.path() + "/b.png").c_str());
  // A missing image fails only when its frame is read; frame 0 (a.png) still decodes.
  EXPECT_EQ(error_of(missing_image.path(), 0), "no error");
  EXPECT_EQ(error_of(missing_image.path(), 1), missing_image.path() + "/rgb.txt:3: image " +
                                                   missing_image.path() +
                                                   "/b.png: cannot be opened");

  // A directory, or a named pipe that would block the reader until someone wrote to it.
  SequenceDir directory_image;
  ASSERT_EQ(mkdir((directory_image.path() + "/sub").c_str(), 0700), 0);
  directory_image.write("rgb.txt", "1.0 sub\n");
  EXPECT_EQ(error_of(directory_image.path(), 0), directory_image.path() + "/rgb.txt:1: image " +
                                                     directory_image.path() +
                                                     "/sub: is not a regular file");
  SequenceDir pipe;
  std::remove((pipe.path() + "/motion.txt").c_str());
  ASSERT_EQ(mkfifo((pipe.path() + "/motion.txt").c_str(), 0600), 0);
  EXPECT_EQ(error_of(pipe.path()), pipe.path() + "/motion.txt: is not a regular file");
  SequenceDir optional_pipe;
  // An optional file that is not a regular file is refused just as a required one is.
  ASSERT_EQ(mkfifo((optional_pipe.path() + "/groundtruth.txt").c_str(), 0600), 0);
  EXPECT_EQ(error_of(optional_pipe.path()),
            optional_pipe.path() + "/groundtruth.txt: is not a regular file");

  SequenceDir broken;
  broken.write("b.png", "not a picture");
  // Only the prefix up to the image path is fixed; any decoder message may follow it.
  EXPECT_EQ(error_of(broken.path(), 1)
                .rfind(broken.path() + "/rgb.txt:3: image " + broken.path() + "/b.png: ", 0),
            0u);

  SequenceDir wrong_size;
  // A 3 x 3 single-channel PNG of zeros with a row stride of 3 replaces c.png.
  vision::write_png_file(wrong_size.path() + "/c.png", std::vector<unsigned char>(9, 0).data(), 3,
                         3, 1, 3);
  EXPECT_EQ(error_of(wrong_size.path(), 2), wrong_size.path() + "/rgb.txt:4: image " +
                                                wrong_size.path() +
                                                "/c.png: is 3x3, the sequence is 2x1");
}

}  // namespace
}  // namespace platform
