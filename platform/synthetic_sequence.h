// Synthetic camera sequences: a SyntheticScene seen along a parametric camera path, with
// exact ground truth and the device motion a phone would report along that path, written
// in the sequence-directory layout that SequenceReader reads. Deterministic for a seed:
// the same options give the same bytes. A sequence is immutable after construction; its
// const members may run on several threads at once.
//
// Axes of the motion values (motion.txt, accelerometer.txt): the ones the app hands to the
// SDK. The phone's motion manager reports the pull of gravity, its own rotation rate
// (counter-clockwise positive) and, with the sign an accelerometer gives it, its user
// acceleration, all in g and rad/s in the phone's axes (x to the right of the portrait screen,
// y up it, z out of it); the app exchanges the first two. The back camera's landscape video
// runs along the phone's -y (rows) and -x (columns) and looks along its -z, so what the SDK
// gets is each reading taken along the axes opposite the camera frame's (x right along the
// video rows, y down the video columns, z forward along the optical axis). In the camera
// frame, with the world's z up and the floor at z = 0:
//   gravity g: minus the pull, 1 g long: a camera looking straight down at the floor gives
//     (0, 0, -1), an upright phone (its video's x down the world) about (-1, 0, 0), one turned
//     left (its video's rows level) about (0, -1, 0). The SDK's map up vector, minus the key
//     frames' gravity turned into the world, thus points down; the SDK only compares
//     directions with it.
//   rotation rate r (rad/s): minus the camera's own angular velocity, which is the rate at
//     which the world turns as seen from the camera, d/dt R_cw = [r]x R_cw with R_cw the
//     world-to-camera rotation: the SDK's motion prior pose <- exp(dt (v, r)) pose of
//     world-to-camera poses turns the right way.
//   user acceleration u (g): the camera's linear acceleration a, u = a / 9.80665 m/s^2; the
//     accelerometer reads g + u, which is g while the camera moves steadily.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/sequence_reader.h"
#include "platform/synthetic_scene.h"
#include "sdk/core/camera_model.h"
#include "sdk/core/image.h"

namespace platform {

enum class PathKind {
  sideways,  // side-to-side translation at a fixed orientation
  orbit,     // a circle around the scene, always looking at its centre
  shake,     // a still viewpoint with hand tremor in position and orientation
  rotation,  // turning left and right about the vertical through a fixed position
  jump,      // sideways, with a sudden jump of position and heading at jump_time_s
  pan,       // a walk along the table that turns left and right as it goes, never back
  slider,    // side to side at a fixed height, looking level at what stands ahead
};

// Names "sideways", "orbit", "shake", "rotation", "jump", "pan", "slider";
// std::invalid_argument otherwise.
PathKind path_kind_from_name(const std::string& name);
const char* path_kind_name(PathKind kind);

// How the phone is held, as its user sees it: upright (portrait, as the app is used), or
// turned a quarter to the left or to the right (landscape). The landscape video's rows are
// level when the phone is turned left (its top to the left), and upside down when it is
// turned right; upright, they run down the world. The app shows the video turned into the
// portrait screen, so the world stands upright on the screen of an upright phone only.
enum class PhoneHold { upright, left, right };

// Names "portrait", "left", "right", and "landscape" for left; std::invalid_argument
// otherwise.
PhoneHold phone_hold_from_name(const std::string& name);
const char* phone_hold_name(PhoneHold hold);  // "portrait", "left" or "right"

struct PathOptions {
  PathKind kind = PathKind::sideways;
  std::uint32_t seed = 1;     // tremor phases of the shake path
  double amplitude_m = 0.15;  // sideways travel either side of the centre
  double period_s = 6;        // one full cycle of the sideways, orbit and rotation paths
  double jump_time_s = 2;     // when the jump path jumps
  // The pan path: walking speed, and the turn rate of its left and right sweeps.
  double pan_speed_m_per_s = 0.675;
  double pan_turn_rate_rad_per_s = 50 * M_PI / 180;
  // The path's level pose is the phone turned left; upright, the camera is turned a quarter
  // about its optical axis from it (video x along the world's down, y to the viewer's left),
  // turned right a half.
  PhoneHold hold = PhoneHold::left;
};

// A camera path: pose and motion as functions of the time t since the path's start.
class CameraPath {
 public:
  explicit CameraPath(const PathOptions& options);

  TooN::SE3<double> pose_camera_to_world(double t) const;
  // Device motion at t by central differences of the path (the side of a jump that t is
  // on); time_seconds is left 0 for the caller to stamp.
  MotionSample motion_at(double t) const;
  // The accelerometer reading at t: gravity plus user acceleration.
  TooN::Vector<3> accelerometer_at(double t) const;

 private:
  TooN::SE3<double> pose_on_piece(double t, int piece) const;
  TooN::SE3<double> level_pose_on_piece(double t, int piece) const;  // before the hold
  int piece_of(double t) const;

  PathOptions options_;
  std::vector<double> tremor_;  // amplitude, frequency and phase triples: 3 per axis, 6 axes
};

// The camera-to-world rotation of a camera at eye looking at target, image rows level.
TooN::SO3<double> look_at(const TooN::Vector<3>& eye, const TooN::Vector<3>& target);

struct SyntheticSequenceOptions {
  int width = 640;
  int height = 480;
  int video_format = kVideoBgra;  // written to sequence.conf
  std::string device_model = "iPhone4,1";
  // "vision.camera_parameters" text; empty takes the base profile's. The SDK is told to use
  // it through sequence.conf, so the camera that rendered is the camera that tracks.
  std::string camera_parameters;
  double distortion_omega = 0;  // field-of-view distortion angle in radians, 0 for none
  int frame_count = 600;
  double frames_per_second = 30;
  double motion_rate_hz = 100;
  double start_time_s = 1;  // time stamp of the first frame
  PathOptions path;
  SceneOptions scene;
  double noise_sigma = 0;    // Gaussian image noise, grey levels
  int blur_samples = 1;      // renders averaged over the exposure; 1 for no blur
  double exposure_s = 0.02;  // time before each frame's stamp that the blur covers
  std::vector<std::pair<int, int>> blank_frames;  // [first, last] frame ranges left dark
};

class SyntheticSequence {
 public:
  explicit SyntheticSequence(const SyntheticSequenceOptions& options);

  const SyntheticSequenceOptions& options() const { return options_; }
  const vision::CameraModel& camera() const { return camera_; }
  // The parameter text that made the camera (omega appended when set).
  const std::string& camera_parameters() const { return camera_parameters_; }
  const CameraPath& path() const { return path_; }
  const SyntheticScene& scene() const { return scene_; }

  double frame_time(int index) const;  // time stamp of frame index
  // The path's time at a time stamp.
  double path_time(double time_stamp) const { return time_stamp - options_.start_time_s; }
  TooN::SE3<double> frame_pose_camera_to_world(int index) const;
  // Frame index into out (width x height grey).
  void render_frame(int index, const vision::ImageSlice<unsigned char>& out) const;

  // Writes the whole sequence: rgb/NNNNNN.png, rgb.txt, motion.txt, accelerometer.txt,
  // groundtruth.txt and sequence.conf. The directory is created when missing (one level).
  // Frames are rendered and written by that many threads (the caller's one of them); the
  // bytes are the same for any count.
  void write(const std::string& directory, int threads = 1) const;

 private:
  SyntheticSequenceOptions options_;
  std::string camera_parameters_;
  vision::CameraModel camera_;
  CameraPath path_;
  SyntheticScene scene_;
  SceneRenderer renderer_;
};

// The base profile's "vision.camera_parameters".
std::string base_camera_parameters();

// (qx, qy, qz, qw) of a rotation, qw >= 0.
TooN::Vector<4> rotation_to_quaternion(const TooN::SO3<double>& rotation);

}  // namespace platform
