/*
 * Renders a synthetic scene along a parametric camera path and writes it as a sequence directory
 * with frames, ground truth, device motion and configuration. CameraPath turns options into
 * camera-to-world poses. Its motion_at derives rotation rate, user acceleration and gravity from
 * those poses by central differences. SyntheticSequence validates its options once in the
 * constructor, then renders frames by index with optional blur, noise and blanking. write()
 * prepares the folder and renders frames on a pool of threads, then writes the text files only
 * after every frame has succeeded.
 */
#include "platform/synthetic_sequence.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sdk/core/config_store.h"
#include "sdk/core/file_util.h"
#include "sdk/core/png_writer.h"

namespace platform {
namespace {

constexpr double kStandardGravity = 9.80665;  // m/s^2 per g
// Step of the central differences: small against the paths' periods, large against double
// rounding of poses near 1 m.
constexpr double kRateStep = 1e-4;
// Larger than kRateStep because the second difference divides by h squared: rounding near 1e-16 m
// on poses near 1 m becomes about 1e-10 m/s^2 here, against 1e-8 with the 1e-4 step.
constexpr double kAccelerationStep = 1e-3;

// Where the fixed-orientation paths look from and at: 45 cm back, 40 cm up.
const TooN::Vector<3> kViewpoint = TooN::makeVector(0.0, -0.45, 0.40);
const TooN::Vector<3> kSceneCentre = TooN::makeVector(0.0, 0.0, 0.04);

// The pan path's sweeps: each lasts kSweepSeconds, easing in and out of its turn over
// kSweepEaseSeconds, so the heading swings back and forth while the walk goes on.
constexpr double kSweepSeconds = 2.0;
constexpr double kSweepEaseSeconds = 0.3;
// The slider looks level at what stands ahead, from this height.
constexpr double kSliderHeight_m = 0.25;

// Heading turned by time t of one sweep, in units of the full turn rate (seconds).
double sweep_progress(double t) {
  const double e = kSweepEaseSeconds, d = kSweepSeconds;
  // The derivative 1/2 - cos(pi x / e)/2 rises smoothly from 0 at x = 0 to 1 at x = e, so the turn
  // starts from rest and reaches the full rate; eased(e) = e/2 = 0.15.
  const auto eased = [e](double x) { return x / 2 - e / (2 * M_PI) * std::sin(M_PI * x / e); };
  if (t < e) return eased(t);
  // Full rate in the middle; the pieces join: at t = d - e = 1.7 both this line and the next give
  // 0.15 + 1.4 = 1.55.
  if (t < d - e) return eased(e) + (t - e);
  // Mirror of the ease-in, so the sweep ends at rest; at t = d it gives 1.7, the full swing.
  return (d - e) - eased(d - t);
}

// The pan path's heading (radians about world z) at t: sweeps alternate in direction, the
// first starting from the far left so the heading stays within half a swing of straight on.
double pan_heading(double t, double rate) {
  // swing is 1.7 s of full rate; at the default 50 degrees/s that is 85 degrees, so the heading
  // stays within about +-42.5 degrees.
  const double swing = sweep_progress(kSweepSeconds);
  // floor keeps negative t (motion samples start before the path's zero) in the right sweep; -1 %
  // 2 is -1, so odd negative sweeps still take the reversed branch.
  const int sweep = static_cast<int>(std::floor(t / kSweepSeconds));
  const double within = sweep_progress(t - sweep * kSweepSeconds);
  const double from_left = sweep % 2 == 0 ? within : swing - within;
  return rate * (from_left - swing / 2);
}

std::uint64_t mix(std::uint64_t x) {  // splitmix64 finaliser: per-frame seeds from one seed
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Keeps 24 of the engine's 32 bits and centres them in their bin, so draws lie strictly between
// 2^-25 and 1 - 2^-25; the Box-Muller log never sees 0.
double unit_draw(std::mt19937& engine) {
  return ((engine() >> 8) + 0.5) * (1.0 / 16777216.0);
}

// The first value, the time stamp, always prints with six decimals; the rest use format. Values
// are joined by single spaces.
std::string format_line(const char* format, std::initializer_list<double> values) {
  std::string line;
  char buffer[64];
  bool first = true;
  for (double v : values) {
    // Values that print as zero print without a sign.
    std::snprintf(buffer, sizeof buffer, first ? "%.6f" : format, std::fabs(v) < 5e-10 ? 0.0 : v);
    if (!first) line += ' ';
    line += buffer;
    first = false;
  }
  return line;
}

// A failed write throws rather than leaving a sequence with a missing file.
void write_text(const std::string& path, const std::vector<std::string>& lines) {
  if (!util::write_lines(path, lines)) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// Matches against path_kind_name of each kind, so the two stay in step; names are case-sensitive.
PathKind path_kind_from_name(const std::string& name) {
  for (PathKind kind : {PathKind::sideways, PathKind::orbit, PathKind::shake, PathKind::rotation,
                        PathKind::jump, PathKind::pan, PathKind::slider}) {
    if (name == path_kind_name(kind)) return kind;
  }
  throw std::invalid_argument("unknown path '" + name +
                              "' (sideways, orbit, shake, rotation, jump, pan or slider)");
}

const char* path_kind_name(PathKind kind) {
  switch (kind) {
    case PathKind::sideways:
      return "sideways";
    case PathKind::orbit:
      return "orbit";
    case PathKind::shake:
      return "shake";
    case PathKind::rotation:
      return "rotation";
    case PathKind::jump:
      return "jump";
    case PathKind::pan:
      return "pan";
    case PathKind::slider:
      return "slider";
  }
  return "?";
}

PhoneHold phone_hold_from_name(const std::string& name) {
  // "landscape" is an extra spelling accepted on input only; phone_hold_name never returns it.
  if (name == "landscape") return PhoneHold::left;
  for (PhoneHold hold : {PhoneHold::upright, PhoneHold::left, PhoneHold::right}) {
    if (name == phone_hold_name(hold)) return hold;
  }
  throw std::invalid_argument("unknown hold '" + name + "' (portrait, left or right)");
}

const char* phone_hold_name(PhoneHold hold) {
  switch (hold) {
    case PhoneHold::upright:
      return "portrait";
    case PhoneHold::left:
      return "left";
    case PhoneHold::right:
      return "right";
  }
  return "?";
}

TooN::SO3<double> look_at(const TooN::Vector<3>& eye, const TooN::Vector<3>& target) {
  TooN::Vector<3> forward = target - eye;
  // The negated test also rejects NaN coordinates, whose squared length compares false.
  if (!(forward * forward > 0)) throw std::invalid_argument("look_at: eye and target coincide");
  forward = TooN::unit(forward);
  // Image rows stay level: x is horizontal. Straight down there is no level; +y of the
  // world then runs up the image.
  TooN::Vector<3> right = forward ^ TooN::makeVector(0.0, 0.0, 1.0);
  // A squared length under 1e-12 means forward is within about 1e-6 rad of vertical, where the
  // cross product with up has no usable direction.
  if (right * right < 1e-12) right = forward ^ TooN::makeVector(0.0, -1.0, 0.0);
  right = TooN::unit(right);
  const TooN::Vector<3> down = forward ^ right;
  TooN::Matrix<3> r;
  // Rows of the transpose are columns of r: camera x, y and z map to right, down and forward in
  // the world, which makes r camera-to-world.
  r.T()[0] = right;
  r.T()[1] = down;
  r.T()[2] = forward;
  return TooN::SO3<double>(r);
}

TooN::Vector<4> rotation_to_quaternion(const TooN::SO3<double>& rotation) {
  const TooN::Matrix<3> m = rotation.get_matrix();
  const double trace = m(0, 0) + m(1, 1) + m(2, 2);
  double x, y, z, w;
  // Uses whichever of the trace and the three diagonal entries is largest, so s stays well away
  // from zero. Identity: trace 3, s = 4, w = 1, x = y = z = 0.
  if (trace > 0) {
    const double s = 2 * std::sqrt(1 + trace);
    w = s / 4;
    x = (m(2, 1) - m(1, 2)) / s;
    y = (m(0, 2) - m(2, 0)) / s;
    z = (m(1, 0) - m(0, 1)) / s;
  } else if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
    const double s = 2 * std::sqrt(1 + m(0, 0) - m(1, 1) - m(2, 2));
    w = (m(2, 1) - m(1, 2)) / s;
    x = s / 4;
    y = (m(0, 1) + m(1, 0)) / s;
    z = (m(0, 2) + m(2, 0)) / s;
  } else if (m(1, 1) > m(2, 2)) {
    const double s = 2 * std::sqrt(1 + m(1, 1) - m(0, 0) - m(2, 2));
    w = (m(0, 2) - m(2, 0)) / s;
    x = (m(0, 1) + m(1, 0)) / s;
    y = s / 4;
    z = (m(1, 2) + m(2, 1)) / s;
  } else {
    const double s = 2 * std::sqrt(1 + m(2, 2) - m(0, 0) - m(1, 1));
    w = (m(1, 0) - m(0, 1)) / s;
    x = (m(0, 2) + m(2, 0)) / s;
    y = (m(1, 2) + m(2, 1)) / s;
    z = s / 4;
  }
  // q and -q are the same rotation; flipping makes w non-negative, so equal rotations print equal
  // quaternions.
  const double sign = w < 0 ? -1 : 1;
  return TooN::makeVector(sign * x, sign * y, sign * z, sign * w);
}

CameraPath::CameraPath(const PathOptions& options) : options_(options) {
  if (!(options.period_s > 0)) throw std::invalid_argument("CameraPath: period must be positive");
  // Tremor: three sines per axis between 1 and 6 Hz; a few millimetres and milliradians.
  std::mt19937 engine(options.seed);
  // Tremor is drawn for every kind, though only the shake path reads it. The draws run in a fixed
  // order (amplitude, frequency, phase per sine), so one seed fixes all 54 values.
  for (int axis = 0; axis < 6; ++axis) {
    for (int k = 0; k < 3; ++k) {
      // Translation amplitudes 1.5 to 4.5 mm on axes 0 to 2; rotation amplitudes 3 to 9 mrad on
      // axes 3 to 5.
      const double amplitude = (axis < 3 ? 0.003 : 0.006) * (0.5 + unit_draw(engine));
      const double frequency = 1 + 5 * unit_draw(engine);
      const double phase = 2 * M_PI * unit_draw(engine);
      tremor_.insert(tremor_.end(), {amplitude, frequency, phase});
    }
  }
}

// Only the jump path has a second piece, from jump_time_s on; every other path is one piece at all
// t.
int CameraPath::piece_of(double t) const {
  return options_.kind == PathKind::jump && t >= options_.jump_time_s ? 1 : 0;
}

// piece is passed explicitly so motion_at can evaluate points just past the jump time on the piece
// t itself lies on.
TooN::SE3<double> CameraPath::level_pose_on_piece(double t, int piece) const {
  const double phase = 2 * M_PI * t / options_.period_s;
  switch (options_.kind) {
    case PathKind::sideways:
    case PathKind::jump: {
      TooN::Vector<3> eye = kViewpoint;
      eye[0] += options_.amplitude_m * std::sin(phase);
      // Orientation comes from the fixed viewpoint, not from eye, so it stays constant while the
      // eye slides.
      TooN::SO3<double> rotation = look_at(kViewpoint, kSceneCentre);
      if (piece == 1) {
        eye[0] += 0.25;
        eye[1] += 0.05;
        // Left-multiplying turns the camera 0.35 rad about the world's vertical, not about its own
        // axes.
        rotation = TooN::SO3<double>(TooN::makeVector(0.0, 0.0, 0.35)) * rotation;
      }
      return TooN::SE3<double>(rotation, eye);
    }
    case PathKind::orbit: {
      // Starting at -pi/2 with radius 0.45 puts the eye at (0, -0.45, 0.40), kViewpoint, at t = 0;
      // the angle grows, so the orbit runs counter-clockwise seen from above.
      const double angle = -M_PI / 2 + phase;
      const double radius = std::hypot(kViewpoint[0], kViewpoint[1]);
      const TooN::Vector<3> eye =
          TooN::makeVector(radius * std::cos(angle), radius * std::sin(angle), kViewpoint[2]);
      return TooN::SE3<double>(look_at(eye, kSceneCentre), eye);
    }
    case PathKind::shake: {
      TooN::Vector<6> offset = TooN::Zeros;
      for (int axis = 0; axis < 6; ++axis) {
        for (int k = 0; k < 3; ++k) {
          // Sine k of axis axis sits at triple axis * 3 + k, laid out as the constructor appended
          // it.
          const double* s = &tremor_[(axis * 3 + k) * 3];
          offset[axis] += s[0] * std::sin(2 * M_PI * s[1] * t + s[2]);
        }
      }
      const TooN::SO3<double> base = look_at(kViewpoint, kSceneCentre);
      // The rotation offset multiplies on the right, so the tremor turns the camera about its own
      // axes; position tremor is in world axes.
      return TooN::SE3<double>(base * TooN::SO3<double>(offset.slice<3, 3>()),
                               kViewpoint + offset.slice<0, 3>());
    }
    case PathKind::pan: {
      // Start short of the boxes and walk on past them along world x, looking across the
      // table as the fixed-orientation paths do, turned by the sweeps.
      TooN::Vector<3> eye = kViewpoint;
      // Eye x is -0.3 m at t = 0; at the default 0.675 m/s it reaches +0.375 m after one second,
      // with no turning back.
      eye[0] += -0.3 + options_.pan_speed_m_per_s * t;
      const TooN::SO3<double> ahead = look_at(kViewpoint, kSceneCentre);
      const double yaw = pan_heading(t, options_.pan_turn_rate_rad_per_s);
      return TooN::SE3<double>(TooN::SO3<double>(TooN::makeVector(0.0, 0.0, yaw)) * ahead, eye);
    }
    case PathKind::slider: {
      const TooN::Vector<3> eye =
          TooN::makeVector(options_.amplitude_m * std::sin(phase), 0.0, kSliderHeight_m);
      // Target one metre along +y at the eye's own height: the view is level, straight ahead.
      return TooN::SE3<double>(look_at(eye, eye + TooN::makeVector(0.0, 1.0, 0.0)), eye);
    }
    case PathKind::rotation: {
      // Swings between -0.5 and +0.5 rad about the world's vertical through kViewpoint.
      const double yaw = 0.5 * std::sin(phase);
      return TooN::SE3<double>(
          TooN::SO3<double>(TooN::makeVector(0.0, 0.0, yaw)) * look_at(kViewpoint, kSceneCentre),
          kViewpoint);
    }
  }
  // Only reached for a value outside the enumerators.
  throw std::logic_error("CameraPath: unknown kind");
}

TooN::SE3<double> CameraPath::pose_on_piece(double t, int piece) const {
  const TooN::SE3<double> level = level_pose_on_piece(t, piece);
  // The level pose already is the left-turned hold; the others right-multiply a turn about the
  // camera's own z.
  if (options_.hold == PhoneHold::left) return level;
  // A quarter turn about the optical axis: the new x is the level pose's y (down); a half turn
  // for the phone turned the other way.
  static const TooN::SE3<double> kUpright(TooN::SO3<double>(TooN::makeVector(0.0, 0.0, M_PI / 2)),
                                          TooN::makeVector(0.0, 0.0, 0.0));
  static const TooN::SE3<double> kTurnedRight(TooN::SO3<double>(TooN::makeVector(0.0, 0.0, M_PI)),
                                              TooN::makeVector(0.0, 0.0, 0.0));
  return level * (options_.hold == PhoneHold::upright ? kUpright : kTurnedRight);
}

TooN::SE3<double> CameraPath::pose_camera_to_world(double t) const {
  return pose_on_piece(t, piece_of(t));
}

MotionSample CameraPath::motion_at(double t) const {
  // Holding piece fixed for all neighbours keeps differences at the jump from straddling it and
  // reporting a huge spike.
  const int piece = piece_of(t);
  const TooN::SE3<double> now = pose_on_piece(t, piece);
  const TooN::SO3<double> world_to_camera = now.get_rotation().inverse();

  // d/dt R_cw = [r]x R_cw: r from R_cw(t + h) R_cw(t - h)^T = exp(2h [r]x).
  const TooN::SO3<double> after = pose_on_piece(t + kRateStep, piece).get_rotation().inverse();
  const TooN::SO3<double> before = pose_on_piece(t - kRateStep, piece).get_rotation().inverse();
  MotionSample sample;
  // after * before^-1 is about exp(2h [r]x); its log is the rotation vector 2h r, so dividing by
  // 2h gives r.
  sample.rotation_rate_rad_per_s = (after * before.inverse()).ln() / (2 * kRateStep);

  const double h = kAccelerationStep;
  // Second central difference: a path at constant velocity gives zero; x = A sin(wt) gives about
  // -A w^2 sin(wt).
  const TooN::Vector<3> acceleration_world =
      (pose_on_piece(t + h, piece).get_translation() - 2 * now.get_translation() +
       pose_on_piece(t - h, piece).get_translation()) /
      (h * h);
  // Along the axes opposite the camera's: minus the pull, and the acceleration itself.
  sample.user_acceleration_g = (world_to_camera * acceleration_world) / kStandardGravity;
  // The world's up vector expressed in camera axes; a camera level with the floor gets zero along
  // its forward z.
  sample.gravity_g = world_to_camera * TooN::makeVector(0.0, 0.0, 1.0);
  return sample;
}

TooN::Vector<3> CameraPath::accelerometer_at(double t) const {
  const MotionSample m = motion_at(t);
  return m.gravity_g + m.user_acceleration_g;
}

// Builds a fresh store on each call; a profile without the key yields an empty string.
std::string base_camera_parameters() {
  vision::ConfigStore store;
  store.load_builtin_profile("Vexel");
  return store.get_string("vision.camera_parameters", "");
}

namespace {

// Shorter texts keep what they have: "a;b" with omega set becomes "a;b;" followed by omega.
// Anything after the fifth separator is dropped.
std::string camera_parameters_of(const SyntheticSequenceOptions& options) {
  std::string text =
      options.camera_parameters.empty() ? base_camera_parameters() : options.camera_parameters;
  if (options.distortion_omega != 0) {
    // Five fields, then the distortion angle; a sixth field already present is replaced.
    std::vector<std::string> fields;
    std::size_t start = 0;
    // start <= size lets a trailing empty field through, so an empty text gives one empty field
    // and then ";" plus omega.
    while (fields.size() < 5 && start <= text.size()) {
      std::size_t end = text.find(';', start);
      if (end == std::string::npos) end = text.size();
      fields.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    char omega[32];
    // %.9g keeps nine significant digits without trailing zeros, e.g. 0.75 prints as "0.75".
    std::snprintf(omega, sizeof omega, "%.9g", options.distortion_omega);
    text.clear();
    for (const std::string& f : fields) text += f + ";";
    text += omega;
  }
  return text;
}

void check(const SyntheticSequenceOptions& o) {
  if (o.width <= 0 || o.height <= 0 || o.width > 8192 || o.height > 8192) {
    throw std::invalid_argument("image size must be 1 to 8192 pixels on each side");
  }
  if (o.frame_count < 1 || static_cast<std::size_t>(o.frame_count) > kMaxSequenceFrames) {
    throw std::invalid_argument("frame count must be 1 to " + std::to_string(kMaxSequenceFrames));
  }
  if (!(o.frames_per_second > 0) || !(o.motion_rate_hz > 0)) {
    throw std::invalid_argument("frame and motion rates must be positive");
  }
  // A slow frame rate or a fast sensor rate would otherwise write (and hold) more samples
  // than a sequence reader accepts, or never stop at an infinite rate.
  const double samples = (o.frame_count - 1) / o.frames_per_second * o.motion_rate_hz + 2;
  // Negated so NaN fails too: one frame with an infinite rate gives 0 * inf = NaN here.
  if (!(samples <= static_cast<double>(kMaxSequenceSamples))) {
    throw std::invalid_argument("more than " + std::to_string(kMaxSequenceSamples) +
                                " motion samples: lower the motion rate or raise the frame rate");
  }
  if (o.video_format < 0 || o.video_format > 3) throw std::invalid_argument("video format 0 to 3");
  if (o.blur_samples < 1 || o.blur_samples > 64)
    throw std::invalid_argument("blur samples 1 to 64");
  if (!(o.noise_sigma >= 0)) throw std::invalid_argument("noise must not be negative");
  if (!(o.exposure_s >= 0 && o.exposure_s <= 1)) {
    throw std::invalid_argument("exposure must be 0 to 1 second");
  }
  // Wider angles bend the frame's corners past the model's quarter turn.
  if (!(o.distortion_omega >= 0 && o.distortion_omega <= 1.5)) {
    throw std::invalid_argument("distortion angle must be 0 to 1.5 radians");
  }
  // The model is written verbatim into one line of sequence.conf, so a line break would split it.
  if (o.device_model.find_first_of("#\n\r") != std::string::npos) {
    throw std::invalid_argument("device model must not hold '#' or line breaks");
  }
}

// A new folder, or an empty one: frames of an older sequence must never stay mixed in.
void prepare_output_directory(const std::string& directory) {
  // Any entry other than "." and ".." counts, including hidden files.
  if (DIR* dir = ::opendir(directory.c_str())) {
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        empty = false;
        break;
      }
    }
    ::closedir(dir);
    if (!empty) {
      throw std::runtime_error(directory + " is not empty: give a new or an empty folder");
    }
    return;
  }
  // opendir failed: stat tells a path that exists but is not a directory apart from a missing one.
  struct stat info;
  if (::stat(directory.c_str(), &info) == 0) {
    throw std::runtime_error(directory + " exists and is not a folder");
  }
  // Creates one level only; a missing parent makes mkdir fail, and the message carries errno's
  // text.
  if (::mkdir(directory.c_str(), 0755) != 0) {
    throw std::runtime_error("cannot create " + directory + ": " + std::strerror(errno));
  }
}

}  // namespace

// The comma operator runs check before anything else is built. Members initialise in declaration
// order, and renderer_ needs scene_ and camera_ before it, so reordering the fields would break
// construction.
SyntheticSequence::SyntheticSequence(const SyntheticSequenceOptions& options)
    : options_((check(options), options)),
      camera_parameters_(camera_parameters_of(options)),
      camera_(vision::CameraModelFactory(options.width, options.height, camera_parameters_)
                  .get_camera_model(0)),
      path_(options.path),
      scene_(options.scene),
      renderer_(scene_, camera_) {}

// Index 30 at 30 fps with start 1 gives 2.0; fractional rates are allowed.
double SyntheticSequence::frame_time(int index) const {
  return options_.start_time_s + index / options_.frames_per_second;
}

TooN::SE3<double> SyntheticSequence::frame_pose_camera_to_world(int index) const {
  return path_.pose_camera_to_world(path_time(frame_time(index)));
}

void SyntheticSequence::render_frame(int index,
                                     const vision::ImageSlice<unsigned char>& out) const {
  if (out.width != options_.width || out.height != options_.height) {
    throw std::invalid_argument("render_frame: image size differs from the sequence");
  }
  // Ranges are inclusive at both ends and may overlap; an index in any range is blank.
  const bool blank = std::any_of(
      options_.blank_frames.begin(), options_.blank_frames.end(),
      [index](const std::pair<int, int>& r) { return index >= r.first && index <= r.second; });
  const double t = path_time(frame_time(index));
  // The fast path renders straight into out, skipping the float buffer.
  if (options_.noise_sigma == 0 && options_.blur_samples == 1 && !blank) {
    renderer_.render(path_.pose_camera_to_world(t), out);
    return;
  }
  const std::size_t count = static_cast<std::size_t>(out.width) * out.height;
  // Blank frames stay a flat grey of 12 but still receive noise below.
  std::vector<float> accum(count, blank ? 12.0f : 0.0f);
  if (!blank) {
    const int n = options_.blur_samples;
    for (int k = 0; k < n; ++k) {
      // Samples spread evenly over the exposure, ending at the frame's stamp: n = 3 with 0.02 s
      // gives t - 0.02, t - 0.01 and t. n == 1 avoids dividing by n - 1 = 0.
      const double at = n == 1 ? t : t - options_.exposure_s * (n - 1 - k) / (n - 1);
      renderer_.accumulate(path_.pose_camera_to_world(at), 1.0f / n, accum.data());
    }
  }
  if (options_.noise_sigma > 0) {
    // The seed depends only on the scene seed and the frame index, so a frame's noise is the same
    // whichever thread renders it and in whatever order.
    std::mt19937 engine(static_cast<std::uint32_t>(mix(
        (static_cast<std::uint64_t>(options_.scene.seed) << 32) ^ static_cast<unsigned>(index))));
    // Each Box-Muller pair fills two pixels; with an odd pixel count the last takes only the
    // cosine draw.
    for (std::size_t i = 0; i < count; i += 2) {
      // Box-Muller: two independent normal draws from two uniform ones.
      const double radius = std::sqrt(-2 * std::log(unit_draw(engine)));
      const double angle = 2 * M_PI * unit_draw(engine);
      accum[i] += static_cast<float>(options_.noise_sigma * radius * std::cos(angle));
      if (i + 1 < count) {
        accum[i + 1] += static_cast<float>(options_.noise_sigma * radius * std::sin(angle));
      }
    }
  }
  for (int y = 0; y < out.height; ++y) {
    const float* in = accum.data() + static_cast<std::size_t>(y) * out.width;
    unsigned char* row = out.row(y);
    for (int x = 0; x < out.width; ++x) {
      // Adding 0.5 before truncation rounds to nearest after clamping: 127.6 becomes 128, -3
      // becomes 0, 300 becomes 255.
      row[x] = static_cast<unsigned char>(std::min(255.0f, std::max(0.0f, in[x] + 0.5f)));
    }
  }
}

void SyntheticSequence::write(const std::string& directory, int threads) const {
  // The folder is new or empty afterwards, so rgb cannot already exist and mkdir fails only on a
  // real error.
  prepare_output_directory(directory);
  if (::mkdir((directory + "/rgb").c_str(), 0755) != 0) {
    throw std::runtime_error("cannot create " + directory + "/rgb: " + std::strerror(errno));
  }
  const SyntheticSequenceOptions& o = options_;

  // Both lists are filled serially before rendering, from the same frame_time and pose functions
  // the frames use.
  std::vector<std::string> rgb = {"# time path"};
  std::vector<std::string> truth = {"# time tx ty tz qx qy qz qw (camera in world)"};
  auto image_name = [](int i) {
    char name[32];
    std::snprintf(name, sizeof name, "rgb/%06d.png", i);
    return std::string(name);
  };
  for (int i = 0; i < o.frame_count; ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.6f ", frame_time(i));
    rgb.push_back(stamp + image_name(i));
    const TooN::SE3<double> pose = frame_pose_camera_to_world(i);
    const TooN::Vector<3> p = pose.get_translation();
    const TooN::Vector<4> q = rotation_to_quaternion(pose.get_rotation());
    truth.push_back(format_line("%.9f", {frame_time(i), p[0], p[1], p[2], q[0], q[1], q[2], q[3]}));
  }

  // Frames are independent: workers take the next frame number until none is left. Each
  // picture depends only on its number, so the bytes do not depend on the worker count.
  std::atomic<int> next_frame{0};
  std::atomic<bool> failed{false};
  // Clamped to between 1 and the frame count: 8 threads for 3 frames run 3 workers; 0 or a
  // negative count runs one.
  const int workers = std::max(1, std::min(threads, o.frame_count));
  // One slot per worker, so no two threads ever write the same exception_ptr.
  std::vector<std::exception_ptr> errors(workers);
  auto work = [&](int worker) {
    try {
      vision::Image<unsigned char> image(o.width, o.height);
      // The fetch-add hands each index to exactly one worker; once any worker fails, the others
      // stop taking new frames.
      for (int i; !failed && (i = next_frame++) < o.frame_count;) {
        render_frame(i, image);
        vision::write_png_file(directory + "/" + image_name(i), image.data, o.width, o.height, 1,
                               o.width, 1);
      }
    } catch (...) {
      errors[worker] = std::current_exception();
      failed = true;
    }
  };
  std::vector<std::thread> pool;
  // The calling thread is worker 0, so threads = 1 starts no extra thread.
  for (int w = 1; w < workers; ++w) pool.emplace_back(work, w);
  work(0);
  for (std::thread& t : pool) t.join();
  // After all joins, the lowest-numbered worker's error is rethrown, before any text file is
  // written.
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }

  // Sensor samples run from one sample period before the first frame to the last frame,
  // on their own clock, as a phone's sensors do.
  std::vector<std::string> motion = {"# time uax uay uaz rx ry rz gx gy gz"};
  std::vector<std::string> accelerometer = {"# time ax ay az"};
  const double period = 1 / o.motion_rate_hz;
  const double end = frame_time(o.frame_count - 1);
  // The loop ends on the stamp test below; check() bounds how many samples that allows.
  for (long k = 0;; ++k) {
    // Each stamp is computed from k, not accumulated, so rounding does not drift over thousands of
    // samples.
    const double stamp = o.start_time_s - period + k * period;
    // The 1e-9 slack keeps a sample whose stamp equals the last frame's up to rounding: defaults
    // give 0.99 to 20.96, k = 0 to 1997.
    if (stamp > end + 1e-9) break;
    const MotionSample m = path_.motion_at(path_time(stamp));
    // Same sum as accelerometer_at, reusing this sample rather than differencing the path again.
    const TooN::Vector<3> a = m.gravity_g + m.user_acceleration_g;
    const TooN::Vector<3>& u = m.user_acceleration_g;
    const TooN::Vector<3>& r = m.rotation_rate_rad_per_s;
    const TooN::Vector<3>& g = m.gravity_g;
    motion.push_back(
        format_line("%.9f", {stamp, u[0], u[1], u[2], r[0], r[1], r[2], g[0], g[1], g[2]}));
    accelerometer.push_back(format_line("%.9f", {stamp, a[0], a[1], a[2]}));
  }

  // Text files are written last, so a failed render leaves only the images written so far and no
  // index files.
  const std::string base = directory + "/";
  write_text(base + "rgb.txt", rgb);
  write_text(base + "groundtruth.txt", truth);
  write_text(base + "motion.txt", motion);
  write_text(base + "accelerometer.txt", accelerometer);
  write_text(base + "sequence.conf",
             {std::string("# synthetic sequence: path ") + path_kind_name(o.path.kind) + ", held " +
                  phone_hold_name(o.path.hold) + ", scene seed " + std::to_string(o.scene.seed),
              "[video]", "width=" + std::to_string(o.width), "height=" + std::to_string(o.height),
              "format=" + std::to_string(o.video_format), "[device]", "model=" + o.device_model,
              "[camera]", "parameters=" + camera_parameters_});
}

}  // namespace platform
