/*
 * Converts a EuRoC-style dataset directory (mav0 with cam0, imu0 and optional ground truth) into a
 * sequence directory. It copies the images into rgb/ and writes rgb.txt, motion.txt,
 * accelerometer.txt, groundtruth.txt and sequence.conf. convert reads both sensor.yaml extrinsics
 * to get the IMU-to-camera rotation, checks resolution and intrinsics, and reads the capped CSVs.
 * Only after that does it create the output directory, so failures up to that point leave nothing
 * behind. Every failure throws ConversionError with the path and, where known, the line.
 */
#include "tools/euroc-convert/euroc_convert.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sequence_reader.h"
#include "platform/synthetic_sequence.h"
#include "sdk/core/file_util.h"

namespace euroc {
namespace {

namespace fs = std::filesystem;

// Divides accelerometer readings in m/s² to give g.
constexpr double kStandardGravity = 9.80665;
// The gravity estimate follows the accelerometer through a low-pass of this time constant:
// long against hand and vehicle shake, short against a turn.
constexpr double kGravityTimeConstantS = 0.5;
// A 1 GiB cap on text files, which are read whole into memory.
constexpr std::size_t kMaxTextBytes = std::size_t(1) << 30;

[[noreturn]] void fail(const std::string& path, int line, const std::string& what) {
  throw ConversionError(line > 0 ? path + ":" + std::to_string(line) + ": " + what
                                 : path + ": " + what);
}

std::string read_text(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (!util::read_regular_file(path, bytes)) fail(path, 0, "cannot be read");
  if (bytes.size() > kMaxTextBytes) fail(path, 0, "is too large");
  return std::string(bytes.begin(), bytes.end());
}

double parse_number(const std::string& path, int line, std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
  const std::size_t start = text.find_first_not_of(' ');
  text = start == std::string::npos ? "" : text.substr(start);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // The whole trimmed text must parse, so "" or "1.5x" fails. errno is cleared before strtod so
  // ERANGE comes from this call, and inf or nan literals fail the finiteness test.
  if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE ||
      !std::isfinite(value)) {
    fail(path, line, "not a finite number: '" + text.substr(0, 40) + "'");
  }
  return value;
}

// The data rows of a CSV file ("#" lines are headers), each split on commas, with at least
// fields entries; at most max_rows of them.
std::vector<std::vector<std::string>> read_csv(const std::string& path, std::size_t fields,
                                               std::size_t max_rows, std::vector<int>& lines) {
  const std::string text = read_text(path);
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  // Numbering counts header and blank lines too, so lines holds source line numbers for later
  // error messages.
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Checked before each row is added, so the file fails on data row max_rows + 1.
    if (rows.size() == max_rows)
      fail(path, number, "more than " + std::to_string(max_rows) + " rows");
    std::vector<std::string> row;
    std::size_t from = 0;
    for (;;) {
      // No quoting: empty fields are kept, a trailing comma adds an empty last field, and fields
      // beyond `fields` are allowed.
      const std::size_t comma = line.find(',', from);
      row.push_back(
          line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    if (row.size() < fields) {
      fail(path, number, "needs " + std::to_string(fields) + " comma-separated fields");
    }
    rows.push_back(std::move(row));
    lines.push_back(number);
  }
  return rows;
}

// The numbers in the first "[...]" after "key:" of a sensor.yaml; exactly count of them.
std::vector<double> yaml_numbers(const std::string& path, const std::string& text,
                                 const std::string& key, std::size_t count) {
  const std::size_t at = text.find(key + ":");
  if (at == std::string::npos) fail(path, 0, "has no " + key);
  const std::size_t open = text.find('[', at), close = text.find(']', open);
  if (open == std::string::npos || close == std::string::npos) {
    fail(path, 0, key + " has no [...] list");
  }
  std::vector<double> numbers;
  std::string list = text.substr(open + 1, close - open - 1);
  // Newlines and tabs become spaces so that parse_number's space trimming handles lists that span
  // lines.
  for (char& c : list) {
    if (c == '\n' || c == '\t') c = ' ';
  }
  std::size_t from = 0;
  // Stops after count + 1 numbers, so an overlong list fails at the count check without parsing
  // the rest. An empty "[]" yields one empty field, which parse_number rejects.
  while (from <= list.size() && numbers.size() <= count) {
    const std::size_t comma = list.find(',', from);
    numbers.push_back(parse_number(
        path, 0, list.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  if (numbers.size() != count) fail(path, 0, key + " needs " + std::to_string(count) + " numbers");
  return numbers;
}

// sensor.yaml's T_BS: the sensor's pose in the body frame, its rotation orthonormalised.
TooN::SE3<double> sensor_to_body(const std::string& path, const std::string& text) {
  const std::vector<double> m = yaml_numbers(path, text, "T_BS", 16);
  TooN::Matrix<3> r;
  for (int i = 0; i < 3; ++i) {
    // The 4 x 4 matrix is row-major: rotation in m[0..2], m[4..6], m[8..10], translation in m[3],
    // m[7], m[11]; the bottom row is not read.
    for (int j = 0; j < 3; ++j) r(i, j) = m[4 * i + j];
  }
  // Only the determinant is tested, within 1e-3, so a reflection (determinant -1) or a degenerate
  // matrix fails here.
  if (std::fabs(TooN::determinant(r) - 1) > 1e-3) fail(path, 0, "T_BS is not a rotation");
  return TooN::SE3<double>(TooN::SO3<double>(r), TooN::makeVector(m[3], m[7], m[11]));
}

// EuRoC nanosecond stamps as seconds.
double stamp_seconds(const std::string& path, int line, const std::string& text) {
  // For example 1500000000250000000 ns becomes 1500000000.25 s; a double keeps about 16
  // significant digits, so ten-digit seconds retain roughly microseconds.
  return parse_number(path, line, text) * 1e-9;
}

bool is_plain_file_name(const std::string& name) {
  // Rejects separators and dot names, so each copy reads directly from cam0/data and writes
  // directly into rgb/.
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

void write_text(const std::string& path, const std::string& text) {
  if (!util::write_file(path, text.data(), static_cast<int>(text.size()))) {
    throw ConversionError("cannot write " + path);
  }
}

std::string vector_text(const TooN::Vector<3>& v) {
  char text[100];
  std::snprintf(text, sizeof text, "%.9g %.9g %.9g", v[0], v[1], v[2]);
  return text;
}

}  // namespace

ConversionResult convert(const std::string& dataset, const std::string& output,
                         const std::string& device_model) {
  ConversionResult result;
  const std::string mav = dataset + "/mav0";
  const std::string cam_yaml = mav + "/cam0/sensor.yaml", imu_yaml = mav + "/imu0/sensor.yaml";
  const std::string cam_text = read_text(cam_yaml);
  const TooN::SE3<double> camera_to_body = sensor_to_body(cam_yaml, cam_text);
  const TooN::SE3<double> imu_to_body = sensor_to_body(imu_yaml, read_text(imu_yaml));
  // Vectors measured in the IMU's axes, into the camera's.
  const TooN::SO3<double> imu_to_camera =
      camera_to_body.get_rotation().inverse() * imu_to_body.get_rotation();
  const std::vector<double> resolution = yaml_numbers(cam_yaml, cam_text, "resolution", 2);
  const std::vector<double> k = yaml_numbers(cam_yaml, cam_text, "intrinsics", 4);
  const double width = resolution[0], height = resolution[1];
  // k holds fx, fy, cx, cy; the resolution arrives as doubles and is cast to int only when
  // sequence.conf is written.
  if (width < 1 || height < 1 || width > 16384 || height > 16384 || k[0] <= 0 || k[1] <= 0) {
    fail(cam_yaml, 0, "resolution or intrinsics out of range");
  }
  // Only the key's presence is checked, so even all-zero coefficients produce the note.
  if (cam_text.find("distortion_coefficients") != std::string::npos) {
    result.notes.push_back(
        "the camera's lens distortion is not carried over: replay the "
        "rectified images or expect larger errors");
  }

  std::vector<int> cam_lines, imu_lines, truth_lines;
  const std::string cam_csv = mav + "/cam0/data.csv", imu_csv = mav + "/imu0/data.csv";
  const auto frames = read_csv(cam_csv, 2, platform::kMaxSequenceFrames, cam_lines);
  const auto imu = read_csv(imu_csv, 7, platform::kMaxSequenceSamples, imu_lines);
  if (frames.empty()) fail(cam_csv, 0, "lists no images");

  // Checked before creating anything, so an existing non-empty directory is refused and left
  // untouched.
  if (fs::exists(output) && !fs::is_empty(output)) {
    throw ConversionError(output + ": exists and is not empty");
  }
  fs::create_directories(output + "/rgb");

  std::string rgb = "# time path\n";
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const double t = stamp_seconds(cam_csv, cam_lines[i], frames[i][0]);
    std::string name = frames[i][1];
    while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    if (!is_plain_file_name(name)) fail(cam_csv, cam_lines[i], "not a plain file name: " + name);
    std::error_code error;
    // Without copy options copy_file reports an error if the target exists, so a name listed twice
    // fails here.
    fs::copy_file(mav + "/cam0/data/" + name, output + "/rgb/" + name, error);
    if (error) fail(cam_csv, cam_lines[i], "cannot copy image " + name + ": " + error.message());
    char line[80];
    std::snprintf(line, sizeof line, "%.9f ", t);
    rgb += line + std::string("rgb/") + name + "\n";
  }
  result.frames = frames.size();

  // In the camera's axes the app hands the SDK the phone's readings turned to their
  // opposites (platform/synthetic_sequence.h): the accelerometer then reads the specific
  // force an IMU reports, in g, and gravity is minus the pull.
  std::string motion = "# time uax uay uaz rx ry rz gx gy gz\n";
  std::string accelerometer = "# time ax ay az\n";
  TooN::Vector<3> gravity_filter = TooN::Zeros;
  double previous_t = 0;
  for (std::size_t i = 0; i < imu.size(); ++i) {
    const double t = stamp_seconds(imu_csv, imu_lines[i], imu[i][0]);
    TooN::Vector<3> w, f;
    for (int j = 0; j < 3; ++j) {
      w[j] = parse_number(imu_csv, imu_lines[i], imu[i][1 + j]);
      f[j] = parse_number(imu_csv, imu_lines[i], imu[i][4 + j]);
    }
    const TooN::Vector<3> reading = imu_to_camera * (f / kStandardGravity);
    // The first sample has blend 1 and sets the filter to its reading. After that it is an
    // exponential low-pass, with dt clamped at 0 for stamps out of order: at 200 Hz, dt = 0.005
    // gives blend = 1 - exp(-0.01) ≈ 0.00995.
    const double dt = i == 0 ? 0 : std::max(0.0, t - previous_t);
    const double blend = i == 0 ? 1 : 1 - std::exp(-dt / kGravityTimeConstantS);
    gravity_filter += blend * (reading - gravity_filter);
    previous_t = t;
    const double norm = std::sqrt(gravity_filter * gravity_filter);
    // Gravity is the unit direction of the filtered reading; a filter near zero falls back to (0,
    // 0, -1).
    const TooN::Vector<3> gravity =
        norm > 1e-6 ? TooN::Vector<3>(gravity_filter / norm) : TooN::makeVector(0.0, 0.0, -1.0);
    // The rate at which the world turns as seen from the camera: minus the camera's own.
    const TooN::Vector<3> rate = imu_to_camera * (-w);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%.9f ", t);
    accelerometer += stamp + vector_text(reading) + "\n";
    // reading - gravity removes exactly 1 g along the filtered direction, because gravity is a
    // unit vector; the rest is the acceleration beyond it, in g.
    motion += stamp + vector_text(reading - gravity) + " " + vector_text(rate) + " " +
              vector_text(gravity) + "\n";
  }
  result.imu_samples = imu.size();

  std::string truth = "# time tx ty tz qx qy qz qw\n";
  const std::string truth_csv = mav + "/state_groundtruth_estimate0/data.csv";
  // Without ground truth, groundtruth.txt is still written, holding only its header.
  if (fs::exists(truth_csv)) {
    // The estimate gives the body's pose in the world: position, then w, x, y, z.
    const auto poses = read_csv(truth_csv, 8, platform::kMaxSequenceSamples, truth_lines);
    for (std::size_t i = 0; i < poses.size(); ++i) {
      const int n = truth_lines[i];
      const double t = stamp_seconds(truth_csv, n, poses[i][0]);
      double v[7];
      for (int j = 0; j < 7; ++j) v[j] = parse_number(truth_csv, n, poses[i][1 + j]);
      const double qn = std::sqrt(v[3] * v[3] + v[4] * v[4] + v[5] * v[5] + v[6] * v[6]);
      if (qn < 1e-6) fail(truth_csv, n, "zero quaternion");
      // The quaternion is normalised before the matrix is built, so slightly off-unit input still
      // gives a rotation.
      const double w = v[3] / qn, x = v[4] / qn, y = v[5] / qn, z = v[6] / qn;
      TooN::Matrix<3> r;
      r[0] = TooN::makeVector(1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y));
      r[1] = TooN::makeVector(2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x));
      r[2] = TooN::makeVector(2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y));
      const TooN::SE3<double> body_to_world(TooN::SO3<double>(r),
                                            TooN::makeVector(v[0], v[1], v[2]));
      // The camera's pose in the world: camera to body, then body to world.
      const TooN::SE3<double> camera_to_world = body_to_world * camera_to_body;
      const TooN::Vector<4> q = platform::rotation_to_quaternion(camera_to_world.get_rotation());
      char line[200];
      std::snprintf(line, sizeof line, "%.9f %s %.9g %.9g %.9g %.9g\n", t,
                    vector_text(camera_to_world.get_translation()).c_str(), q[0], q[1], q[2], q[3]);
      truth += line;
    }
    result.ground_truth_poses = poses.size();
  } else {
    result.notes.push_back("no ground truth (mav0/state_groundtruth_estimate0/data.csv)");
  }

  // The camera in the SDK's relative parameters: focal base a = fx / width, aspect from fy,
  // principal point as fractions of the size (pixel centres at +0.5).
  char parameters[200];
  // Example: fx = fy = 500, width 640, height 480, cx = 319.5, cy = 239.5 give a = 0.78125, aspect
  // 500 / (480 · 0.78125) = 1.333, and principal point 320 / 640 = 0.5, 240 / 480 = 0.5.
  std::snprintf(parameters, sizeof parameters, "%.9g;0;%.9g;%.9g;%.9g", k[0] / width,
                k[1] / (height * (k[0] / width)), (k[2] + 0.5) / width, (k[3] + 0.5) / height);
  char conf[400];
  std::snprintf(conf, sizeof conf,
                "[video]\nwidth=%d\nheight=%d\nformat=1\n[device]\nmodel=%s\n[camera]\n"
                "parameters=%s\n",
                static_cast<int>(width), static_cast<int>(height), device_model.c_str(),
                parameters);
  // The text files are written only after every input has been parsed; a write failure throws and
  // leaves the files already written in place.
  write_text(output + "/rgb.txt", rgb);
  write_text(output + "/motion.txt", motion);
  write_text(output + "/accelerometer.txt", accelerometer);
  write_text(output + "/groundtruth.txt", truth);
  write_text(output + "/sequence.conf", conf);
  return result;
}

}  // namespace euroc
