/*
 * Loads a recorded sequence directory and replays it frame by frame. The constructor reads
 * sequence.conf for the video size and format, reads the required rgb.txt frame list, and reads
 * the optional motion, accelerometer and ground-truth files. Each list is sorted by time, because
 * later lookups binary-search it. Problems with the sequence throw SequenceError, naming the file
 * and usually the line, so a constructed reader holds a fully parsed sequence. After construction,
 * read_frame decodes one PNG or JPEG image into the requested video format and attaches the
 * samples recorded since the previous frame, which it gets from read_samples. ground_truth_near
 * looks up the pose closest in time to a given moment.
 */
#include "platform/sequence_reader.h"

#include <sys/stat.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "sdk/core/config_store.h"
#include "sdk/core/png_codec.h"

namespace platform {
namespace {

// Zeroed bytes appended after the pixels of every converted frame; they are not counted in width
// times height times bytes per pixel.
constexpr std::size_t kSpareBytes = 32;
// Larger text files than this are refused before they are read: it holds some hours of
// 100 Hz samples.
constexpr std::streamoff kMaxTextFileBytes = 256LL << 20;
// Measured before a trailing carriage return is removed, so a 4096-byte CRLF line is refused.
constexpr std::size_t kMaxLineBytes = 4096;
// Also bounds the pixel buffers: 8192 x 8192 at 4 bytes per pixel is 2^28 bytes.
constexpr int kMaxVideoSide = 8192;
// read_frame refuses image files larger than this before any decoding.
constexpr std::streamoff kMaxImageFileBytes = 64LL << 20;

// One data line: its 1-based number in the file and its blank-separated fields. for_each_data_line
// reuses one Line object for every line.
struct Line {
  int number = 0;
  std::vector<std::string> fields;
};

// For example, fail("rgb.txt", 3, "x") throws "rgb.txt:3: x". A line of 0 or less leaves out the
// number, for problems with a whole file.
[[noreturn]] void fail(const std::string& path, int line, const std::string& what) {
  if (line > 0) throw SequenceError(path + ":" + std::to_string(line) + ": " + what);
  throw SequenceError(path + ": " + what);
}

// The size comes from seeking to the end of the file, and anything over cap is refused before a
// buffer is allocated.
std::string read_whole_file(const std::string& path, std::streamoff cap) {
  // Looked at before opening: opening a named pipe would wait for a writer, and a
  // directory opens but has no bytes to read.
  struct stat status;
  // If stat itself fails, as for a missing file, the open below reports the problem as "cannot be
  // opened".
  if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    fail(path, 0, "is not a regular file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path, 0, "cannot be opened");
  in.seekg(0, std::ios::end);
  // tellg returns -1 when the stream cannot report a position.
  const std::streamoff size = in.tellg();
  if (size < 0) fail(path, 0, "cannot be read");
  if (size > cap) fail(path, 0, "larger than " + std::to_string(cap) + " bytes");
  in.seekg(0, std::ios::beg);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!in.read(&bytes[0], size)) fail(path, 0, "cannot be read");
  return bytes;
}

// Whether an optional file is there. Looked up without opening it, which would wait on a
// named pipe; anything present but not a regular file is then refused by its reading.
bool is_present(const std::string& path) {
  struct stat status;
  // Any stat failure, not only a missing file, counts as absent, so the file is skipped silently.
  return stat(path.c_str(), &status) == 0;
}

// Some public recordings give the accelerometer in m/s^2 rather than g. A device at rest or
// in a hand averages 1 g, so a mean magnitude above kMetricMeanAbove can only be m/s^2.
constexpr double kMetricMeanAbove = 4;
// Standard gravity in m/s^2; each reading is divided by it when the file is judged to be in m/s^2.
constexpr double kStandardGravity = 9.80665;

// Takes the mean magnitude over all samples, summing only finite magnitudes but dividing by the
// full count. Readings near 9.8 give a mean above 4 and become about 1 g. Readings near 1 g are
// left as they are.
void convert_metres_per_second_squared(std::vector<AccelerometerSample>& samples,
                                       const std::string& path,
                                       std::vector<std::string>& warnings) {
  // With no samples there is nothing to judge, and no warning is given.
  if (samples.empty()) return;
  double sum = 0;
  for (const AccelerometerSample& s : samples) {
    const double m = std::sqrt(s.acceleration_g * s.acceleration_g);
    if (std::isfinite(m)) sum += m;
  }
  if (sum / static_cast<double>(samples.size()) <= kMetricMeanAbove) return;
  for (AccelerometerSample& s : samples) s.acceleration_g /= kStandardGravity;
  warnings.push_back(path + ": readings average well over 1 g; taken as m/s^2 and converted to g");
}

// Calls on_line with each data line of a text file in turn ("#" comments and blank lines
// skipped, fields split on blanks). Lines are handed over one at a time, so that memory grows
// only with what the caller keeps of them.
template <class OnLine>
void for_each_data_line(const std::string& path, OnLine on_line) {
  // The whole file is read first, so the size cap applies before any parsing.
  const std::string text = read_whole_file(path, kMaxTextFileBytes);
  std::size_t start = 0;
  Line line;
  // The number counts every line, comments and blanks included, so messages point at real file
  // lines. A final newline adds no empty line, because start then equals the size and the loop
  // ends.
  for (int number = 1; start < text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end - start > kMaxLineBytes) fail(path, number, "line longer than 4096 bytes");
    std::string content = text.substr(start, end - start);
    start = end + 1;
    // Accepts files with CRLF line endings.
    if (!content.empty() && content.back() == '\r') content.pop_back();
    std::istringstream words(content);
    line.number = number;
    line.fields.clear();
    for (std::string word; words >> word;) line.fields.push_back(word);
    // Only a leading "#" marks a comment. "1.0 a.png # note" has four fields, so expect_fields
    // fails it.
    if (line.fields.empty() || line.fields.front()[0] == '#') continue;
    on_line(line);
  }
}

// Refuses the data line past max_items of a file before it is stored.
void check_count(const std::string& path, const Line& line, std::size_t stored,
                 std::size_t max_items, const char* items) {
  // Checked before the item is stored. With a maximum of 2, the third data line finds 2 stored and
  // fails, so at most max_items are kept.
  if (stored >= max_items) {
    fail(path, line.number, "more than " + std::to_string(max_items) + " " + items);
  }
}

// The whole field must parse as a finite number. "1.5s" stops at the s, "inf" and "nan" fail the
// finiteness test, and "1e999" sets ERANGE. Messages number fields from 1 and quote at most 40
// characters.
double parse_number(const std::string& path, const Line& line, std::size_t field) {
  const std::string& text = line.fields[field];
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) {
    fail(path, line.number,
         "field " + std::to_string(field + 1) + " is not a finite number: '" + text.substr(0, 40) +
             "'");
  }
  return value;
}

// The count must match exactly; extra fields fail as well as missing ones.
void expect_fields(const std::string& path, const Line& line, std::size_t count,
                   const char* layout) {
  if (line.fields.size() != count) {
    fail(path, line.number,
         "expected " + std::to_string(count) + " fields (" + layout + "), found " +
             std::to_string(line.fields.size()));
  }
}

// Reads three consecutive fields, starting at index first.
TooN::Vector<3> parse_vector(const std::string& path, const Line& line, std::size_t first) {
  return TooN::makeVector(parse_number(path, line, first), parse_number(path, line, first + 1),
                          parse_number(path, line, first + 2));
}

// A relative path that stays inside the sequence directory.
bool is_contained_path(const std::string& p) {
  // Empty and absolute paths are refused outright.
  if (p.empty() || p[0] == '/') return false;
  std::size_t start = 0;
  // Uses <= so that the final component is visited even after a trailing slash. "img/../x.png" is
  // refused, while "img/..x.png" and "a..b" pass, because only a component that is exactly ".."
  // counts.
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    if (p.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// Stable, so items with equal time stamps keep their file order.
template <class T>
void sort_by_time(std::vector<T>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const T& a, const T& b) { return a.time_seconds < b.time_seconds; });
}

// Sorts by time and adds one warning for lines out of time order and one for repeated time
// stamps: both are replayed (in time order) but usually mean a damaged or merged file.
template <class T>
void sort_by_time(std::vector<T>& items, const std::string& path,
                  std::vector<std::string>& warnings) {
  // Backward steps are counted in file order, before sorting. Repeats are counted after sorting,
  // when equal stamps sit side by side. For the times 1, 2, 1 that gives one backward step and one
  // repeat.
  std::size_t backwards = 0, repeated = 0;
  for (std::size_t i = 1; i < items.size(); ++i)
    if (items[i].time_seconds < items[i - 1].time_seconds) ++backwards;
  sort_by_time(items);
  for (std::size_t i = 1; i < items.size(); ++i)
    if (items[i].time_seconds == items[i - 1].time_seconds) ++repeated;
  if (backwards > 0) {
    warnings.push_back(path + ": " + std::to_string(backwards) +
                       " line(s) go back in time; replayed in time order");
  }
  if (repeated > 0) {
    warnings.push_back(path + ": " + std::to_string(repeated) + " repeated time stamp(s)");
  }
}

// A whole number in sequence.conf; the whole value must be the number, so that a mistyped
// value is reported rather than read in part or replaced by the default.
int conf_int(vision::ConfigStore& store, const std::string& path, const char* key,
             int default_value) {
  // An empty value takes the default. read_info rejects missing width and height keys first; an
  // empty width falls to 0 and then fails the size check.
  const std::string text = store.get_string(key, "");
  if (text.empty()) return default_value;
  char* end = nullptr;
  errno = 0;
  // Base 10, and the whole text must be consumed, so "2x" fails. long may be wider than int, hence
  // the explicit int range test.
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end != text.c_str() + text.size() || errno == ERANGE ||
      value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    fail(path, 0, std::string(key) + " is not a whole number: '" + text.substr(0, 40) + "'");
  }
  return static_cast<int>(value);
}

// sequence.conf is capped at 1 MiB. Keys are looked up as section.key, so "width" under "[video]"
// is "video.width".
SequenceInfo read_info(const std::string& path) {
  const std::string text = read_whole_file(path, 1 << 20);
  vision::ConfigStore store;
  try {
    store.load_text(text, "");
  } catch (const vision::ConfigError& e) {
    std::string message = e.what();
    const std::string generic = "configuration text";
    // When the config store's message begins with "configuration text", that prefix is replaced by
    // the file's path.
    if (message.compare(0, generic.size(), generic) == 0) message.replace(0, generic.size(), path);
    throw SequenceError(message);
  }
  const auto values = store.values();
  for (const char* required : {"video.width", "video.height"}) {
    if (values.count(required) == 0) fail(path, 0, std::string("missing ") + required);
  }
  SequenceInfo info;
  info.video_width = conf_int(store, path, "video.width", 0);
  info.video_height = conf_int(store, path, "video.height", 0);
  // Format defaults to kVideoBgra. Any value is range-checked to 0 to 3 below.
  info.video_format = conf_int(store, path, "video.format", kVideoBgra);
  // The device model and camera parameters are optional and stay empty when absent.
  info.device_model = store.get_string("device.model", "");
  info.camera_parameters = store.get_string("camera.parameters", "");
  if (info.video_width <= 0 || info.video_height <= 0 || info.video_width > kMaxVideoSide ||
      info.video_height > kMaxVideoSide) {
    fail(path, 0, "video size must be 1 to 8192 pixels on each side");
  }
  if (info.video_format < 0 || info.video_format > 3) fail(path, 0, "video format must be 0 to 3");
  return info;
}

// The JPEG start-of-image marker followed by the first byte of the next marker. Anything else is
// handed to the PNG decoder.
bool starts_with_jpeg_marker(const std::string& bytes) {
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 &&
         static_cast<unsigned char>(bytes[2]) == 0xFF;
}

// Throws without a path; read_frame wraps the message with the image path and the rgb.txt line.
void check_frame_size(int width, int height, int sequence_width, int sequence_height) {
  if (width != sequence_width || height != sequence_height) {
    throw std::runtime_error("is " + std::to_string(width) + "x" + std::to_string(height) +
                             ", the sequence is " + std::to_string(sequence_width) + "x" +
                             std::to_string(sequence_height));
  }
}

// A grey (channels 1) or colour (channels 3, RGB) JPEG of the sequence's size. The header is
// checked first, so a picture of another size is refused before anything is decoded.
std::vector<unsigned char> decode_jpeg_frame(const std::string& bytes, int width, int height,
                                             int& channels) {
  // The deleter calls tjDestroy on every exit, thrown errors included.
  std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), &tjDestroy);
  if (!decoder) throw std::runtime_error("the JPEG decoder cannot be started");
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto size = static_cast<unsigned long>(bytes.size());
  int jpeg_width = 0, jpeg_height = 0, subsampling = 0, colour_space = 0;
  if (tjDecompressHeader3(decoder.get(), data, size, &jpeg_width, &jpeg_height, &subsampling,
                          &colour_space) != 0) {
    throw std::runtime_error(std::string("JPEG header: ") + tjGetErrorStr2(decoder.get()));
  }
  check_frame_size(jpeg_width, jpeg_height, width, height);
  // Any colour space other than grey is decoded to 3-channel RGB.
  channels = colour_space == TJCS_GRAY ? 1 : 3;
  // Sized from the sequence's dimensions, which check_frame_size has just made equal to the
  // header's.
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * channels);
  // A warning (a truncated or damaged stream) fails the frame as an error does.
  if (tjDecompress2(decoder.get(), data, size, pixels.data(), width, 0, height,
                    channels == 1 ? TJPF_GRAY : TJPF_RGB, 0) != 0) {
    throw std::runtime_error(std::string("JPEG data: ") + tjGetErrorStr2(decoder.get()));
  }
  return pixels;
}

}  // namespace

// Also validates the format: read_frame calls it to reject an unknown format before touching any
// file.
int bytes_per_pixel(int video_format) {
  switch (video_format) {
    case kVideoRgb565:
      return 2;
    case kVideoGray:
    case kVideoGrayInPlace:
      return 1;
    case kVideoBgra:
      return 4;
    default:
      throw std::invalid_argument("video format must be 0 to 3");
  }
}

// Input channels are read as 1 grey, 2 grey plus alpha, 3 RGB, or 4 RGBA, packed with no row
// padding.
std::vector<unsigned char> convert_to_video_format(const unsigned char* pixels, int width,
                                                   int height, int channels, int video_format) {
  if (channels < 1 || channels > 4) throw std::invalid_argument("channels must be 1 to 4");
  if (width < 0 || height < 0) throw std::invalid_argument("negative image size");
  const int out_bytes = bytes_per_pixel(video_format);
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Zero-filled, including the spare bytes at the end.
  std::vector<unsigned char> out(count * out_bytes + kSpareBytes, 0);
  unsigned char* o = out.data();
  const unsigned char* p = pixels;
  const bool colour = channels >= 3;
  // One loop per case, so that each runs without a decision per pixel.
  if (out_bytes == 1) {
    if (channels == 1) {
      std::memcpy(o, p, count);
    } else if (!colour) {
      // Grey plus alpha keeps only the grey byte of each pair.
      for (std::size_t i = 0; i < count; ++i) o[i] = p[2 * i];
    } else {
      for (std::size_t i = 0; i < count; ++i, p += channels) {
        // Integer mean, truncated: (10, 20, 31) gives 20. Alpha of 4-channel input is skipped
        // because p advances by channels.
        o[i] = static_cast<unsigned char>((p[0] + p[1] + p[2]) / 3);
      }
    }
  } else if (out_bytes == 4) {
    for (std::size_t i = 0; i < count; ++i, p += channels, o += 4) {
      // Stored in BGRA order, so RGB (1, 2, 3) becomes 3, 2, 1, 255. Grey input is copied into all
      // three colour bytes. Alpha comes from channel 4 or channel 2, otherwise 255.
      const unsigned char r = p[0], g = colour ? p[1] : r, b = colour ? p[2] : r;
      o[0] = b;
      o[1] = g;
      o[2] = r;
      o[3] = channels == 4 ? p[3] : channels == 2 ? p[1] : 255;
    }
  } else {
    for (std::size_t i = 0; i < count; ++i, p += channels, o += 2) {
      const unsigned r = p[0], g = colour ? p[1] : r, b = colour ? p[2] : r;
      // Keeps the top 5 bits of red, 6 of green and 5 of blue. (8, 4, 8) gives (1 << 11) | (1 <<
      // 5) | 1, and white gives 0xFFFF. memcpy stores the value in host byte order.
      const auto v = static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
      std::memcpy(o, &v, sizeof v);
    }
  }
  return out;
}

// Trailing slashes are trimmed, but "/" alone is kept. sequence.conf and rgb.txt are required; the
// other three files are read only when present.
SequenceReader::SequenceReader(const std::string& directory) : directory_(directory) {
  while (directory_.size() > 1 && directory_.back() == '/') directory_.pop_back();
  const std::string base = directory_ + "/";
  info_ = read_info(base + "sequence.conf");

  const std::string rgb = base + "rgb.txt";
  for_each_data_line(rgb, [&](const Line& line) {
    check_count(rgb, line, frames_.size(), kMaxSequenceFrames, "frames");
    expect_fields(rgb, line, 2, "timestamp path");
    FrameEntry entry;
    entry.time_seconds = parse_number(rgb, line, 0);
    entry.image_path = line.fields[1];
    // The line number is kept so that later image errors can point at this rgb.txt line.
    entry.line = line.number;
    if (!is_contained_path(entry.image_path)) {
      fail(rgb, line.number,
           "image path must be relative and stay inside the sequence: '" +
               entry.image_path.substr(0, 200) + "'");
    }
    frames_.push_back(std::move(entry));
  });
  // An rgb.txt holding only comments or blank lines fails as well.
  if (frames_.empty()) fail(rgb, 0, "lists no frames");
  sort_by_time(frames_, rgb, warnings_);

  // Public recordings have no fused device motion: without motion.txt the sequence is a
  // device with an accelerometer alone, and the SDK gets only its readings.
  const std::string motion = base + "motion.txt";
  // When motion.txt is absent, motion_ stays empty with no warning. A present but empty file adds
  // a warning instead.
  if (is_present(motion)) {
    for_each_data_line(motion, [&](const Line& line) {
      check_count(motion, line, motion_.size(), kMaxSequenceSamples, "samples");
      expect_fields(motion, line, 10, "timestamp uax uay uaz rx ry rz gx gy gz");
      MotionSample s;
      s.time_seconds = parse_number(motion, line, 0);
      s.user_acceleration_g = parse_vector(motion, line, 1);
      s.rotation_rate_rad_per_s = parse_vector(motion, line, 4);
      s.gravity_g = parse_vector(motion, line, 7);
      motion_.push_back(s);
    });
    // Sorted order is required by the binary searches in read_samples.
    sort_by_time(motion_, motion, warnings_);
    if (motion_.empty()) {
      warnings_.push_back(motion + ": lists no samples; the SDK gets no device motion");
    }
  }

  const std::string accelerometer = base + "accelerometer.txt";
  if (is_present(accelerometer)) {
    for_each_data_line(accelerometer, [&](const Line& line) {
      check_count(accelerometer, line, accelerometer_.size(), kMaxSequenceSamples, "samples");
      expect_fields(accelerometer, line, 4, "timestamp ax ay az");
      AccelerometerSample s;
      s.time_seconds = parse_number(accelerometer, line, 0);
      s.acceleration_g = parse_vector(accelerometer, line, 1);
      accelerometer_.push_back(s);
    });
    sort_by_time(accelerometer_, accelerometer, warnings_);
    // The unit test runs after sorting; order does not affect the mean it uses.
    convert_metres_per_second_squared(accelerometer_, accelerometer, warnings_);
  }

  const std::string groundtruth = base + "groundtruth.txt";
  if (is_present(groundtruth)) {
    for_each_data_line(groundtruth, [&](const Line& line) {
      check_count(groundtruth, line, ground_truth_.size(), kMaxSequenceSamples, "poses");
      expect_fields(groundtruth, line, 8, "timestamp tx ty tz qx qy qz qw");
      GroundTruthPose g;
      g.time_seconds = parse_number(groundtruth, line, 0);
      const TooN::Vector<3> t = parse_vector(groundtruth, line, 1);
      TooN::Vector<3> v = parse_vector(groundtruth, line, 4);
      // Fields 4 to 7 hold the quaternion as x, y, z, then the scalar w.
      double w = parse_number(groundtruth, line, 7);
      // Scaled by the largest component first, so that squares of huge components stay finite.
      const double largest =
          std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2]), std::fabs(w)});
      // Refused when every component is within 1e-6 of zero, for example (0, 0, 0, 2e-7).
      if (!(largest > 1e-6)) fail(groundtruth, line.number, "rotation quaternion has length 0");
      v /= largest;
      w /= largest;
      // After scaling the largest component is 1, so the norm lies between 1 and 2.
      const double norm = std::sqrt(v * v + w * w);
      const double x = v[0] / norm, y = v[1] / norm, z = v[2] / norm, s = w / norm;
      TooN::Matrix<3> r;
      // The rotation matrix of the unit quaternion (x, y, z, s), with s as the scalar part.
      r[0] = TooN::makeVector(1 - 2 * (y * y + z * z), 2 * (x * y - z * s), 2 * (x * z + y * s));
      r[1] = TooN::makeVector(2 * (x * y + z * s), 1 - 2 * (x * x + z * z), 2 * (y * z - x * s));
      r[2] = TooN::makeVector(2 * (x * z - y * s), 2 * (y * z + x * s), 1 - 2 * (x * x + y * y));
      g.pose_camera_to_world = TooN::SE3<double>(TooN::SO3<double>(r), t);
      ground_truth_.push_back(g);
    });
    sort_by_time(ground_truth_, groundtruth, warnings_);
  }
}

// The index and the format are checked before any file is read; bytes_per_pixel throws on a bad
// format.
SequenceFrame SequenceReader::read_frame(std::size_t index, int video_format) const {
  if (index >= frames_.size()) throw std::out_of_range("SequenceReader: no such frame");
  bytes_per_pixel(video_format);
  const FrameEntry& entry = frames_[index];
  const std::string rgb = directory_ + "/rgb.txt";
  const std::string image = directory_ + "/" + entry.image_path;

  SequenceFrame frame;
  frame.index = index;
  frame.time_seconds = entry.time_seconds;
  frame.video_format = video_format;
  frame.width = info_.video_width;
  frame.height = info_.video_height;

  std::string bytes;
  try {
    // Read errors are re-thrown naming the rgb.txt line that lists the image.
    bytes = read_whole_file(image, kMaxImageFileBytes);
  } catch (const SequenceError& e) {
    fail(rgb, entry.line, std::string("image ") + e.what());
  }
  try {
    // The first three bytes choose the decoder: JPEG on the marker, PNG otherwise.
    if (starts_with_jpeg_marker(bytes)) {
      int channels = 0;
      const std::vector<unsigned char> decoded =
          decode_jpeg_frame(bytes, frame.width, frame.height, channels);
      frame.pixels = convert_to_video_format(decoded.data(), frame.width, frame.height, channels,
                                             video_format);
    } else {
      int width = 0, height = 0, channels = 0;
      auto decoded = vision::read_png_buffer(bytes, width, height, channels);
      check_frame_size(width, height, frame.width, frame.height);
      frame.pixels = convert_to_video_format(decoded.get(), width, height, channels, video_format);
    }
  } catch (const std::exception& e) {
    // Every decoding failure, a size mismatch included, becomes a SequenceError naming the rgb.txt
    // line and the image path.
    fail(rgb, entry.line, "image " + image + ": " + e.what());
  }

  // The samples come from read_samples, so they match what a caller asking for samples alone would
  // get.
  SequenceFrame samples = read_samples(index);
  frame.motion = std::move(samples.motion);
  frame.accelerometer = std::move(samples.accelerometer);
  return frame;
}

// Collects the samples with time in (previous frame's time, this frame's time]; the first frame
// takes every sample up to its own time. For frames at 1.0 and 1.05 and motion at 0.99, 1.04 and
// 1.045, frame 0 gets 0.99 and frame 1 gets 1.04 and 1.045. No pixels are decoded.
SequenceFrame SequenceReader::read_samples(std::size_t index) const {
  if (index >= frames_.size()) throw std::out_of_range("SequenceReader: no such frame");
  const FrameEntry& entry = frames_[index];
  SequenceFrame frame;
  frame.index = index;
  frame.time_seconds = entry.time_seconds;
  frame.width = info_.video_width;
  frame.height = info_.video_height;
  // A frame that repeats the previous frame's stamp gets an empty window, since both bounds are
  // equal.
  const double previous =
      index == 0 ? -std::numeric_limits<double>::infinity() : frames_[index - 1].time_seconds;
  auto window = [&](const auto& samples, auto& out) {
    using Sample = typename std::decay<decltype(samples)>::type::value_type;
    // upper_bound leaves out samples exactly at the previous frame's time, which that frame
    // already received.
    auto first = std::upper_bound(samples.begin(), samples.end(), previous,
                                  [](double t, const Sample& s) { return t < s.time_seconds; });
    auto last = std::upper_bound(samples.begin(), samples.end(), entry.time_seconds,
                                 [](double t, const Sample& s) { return t < s.time_seconds; });
    // When no sample falls in the window, the output vector is left untouched.
    if (first < last) out.assign(first, last);
  };
  window(motion_, frame.motion);
  window(accelerometer_, frame.accelerometer);
  return frame;
}

// Returns the pose closest to t, or nullptr when none lies within max_difference_seconds or there
// is no ground truth. The only candidates are the first pose at or after t and the one just before
// it.
const GroundTruthPose* SequenceReader::ground_truth_near(double t,
                                                         double max_difference_seconds) const {
  auto it =
      std::lower_bound(ground_truth_.begin(), ground_truth_.end(), t,
                       [](const GroundTruthPose& g, double time) { return g.time_seconds < time; });
  const GroundTruthPose* best = nullptr;
  // Starting from the limit and comparing with <= accepts a pose exactly max_difference_seconds
  // away.
  double best_difference = max_difference_seconds;
  // The earlier pose is checked second with <=, so it wins an exact tie. At begin() the same pose
  // is simply checked twice.
  for (auto candidate : {it, it == ground_truth_.begin() ? it : it - 1}) {
    if (candidate == ground_truth_.end()) continue;
    const double difference = std::fabs(candidate->time_seconds - t);
    if (difference <= best_difference) {
      best_difference = difference;
      best = &*candidate;
    }
  }
  return best;
}

}  // namespace platform
