#include "app/render/qb_pizza.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/render/gl_helpers.h"
#include "app/render/world_transform.h"
#include "platform/sound.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kAtlas = 1024;

// Where the disc's pictures lie in the atlas, atlas pixels as drawn on the larger screens.
constexpr float kBackgroundX = 37, kBackgroundY = 613;
constexpr float kSliceX0 = 552, kSliceY0 = 941, kSliceX1 = 636, kSliceY1 = 980;
constexpr float kMarkerX0 = 45, kMarkerY0 = 987, kMarkerX1 = 80, kMarkerY1 = 1022;
constexpr float kSliceW = 84, kSliceH = 39, kMarkerSide = 35;
// How far inside the rim the slices sit, and outside it the marker, in atlas pixels.
constexpr float kSliceInset = 26.5f, kMarkerOutset = 25.5f;
// Slices are centred on the directions 30 j degrees.
constexpr double kSliceOffset = -kPi / 12;
// Key frames and cameras nearer than this to the vertical axis have no direction, SDK units.
constexpr double kMinDistance = 0.1;

using Vec3d = std::array<double, 3>;

// A quarter turn about z that takes the y axis onto the x axis: on a wall the plane's normal
// stands where a floor's x axis would.
constexpr Mat3d kQuarterTurn = {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}};

Vec3d multiply(const Mat3d& m, const Vec3d& v) {
  Vec3d out{};
  for (int r = 0; r < 3; ++r) out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
  return out;
}

Mat3d multiply(const Mat3d& a, const Mat3d& b) {
  Mat3d out{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k) out[r][c] += a[r][k] * b[k][c];
    }
  }
  return out;
}

Mat3d transposed(const Mat3d& m) {
  Mat3d out{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[r][c] = m[c][r];
  }
  return out;
}

double degrees(double radians) {
  return radians * 180 / kPi;
}

}  // namespace

QbPizza::QbPizza(ScreenSession* session, const std::string& name, float centre_x, float centre_y,
                 double side, GLuint texture, const TooN::SE3<float>* camera_pose, VexelCalls sdk)
    : QbView(name, QbRect{static_cast<float>(centre_x - side / 2),
                          static_cast<float>(centre_y - side / 2), static_cast<float>(side),
                          static_cast<float>(side)}),
      session_(session),
      camera_pose_(camera_pose),
      sdk_(std::move(sdk)) {
  texture_ = texture;
  const float p = static_cast<float>(side);
  background_ =
      new QbImage("QbPizza background", texture, 0, 0, p, p, kBackgroundX, kBackgroundY, 1);
  add_child(background_);
}

void QbPizza::compute_slices(double angle_offset, double min_distance, SliceCounts& counts) {
  const std::vector<KeyframePosition> positions = sdk_.keyframe_positions();
  counts.fill(0);
  const bool vertical_placement = session_->placement_orientation() == 1;
  const bool horizontal = sdk_.is_main_plane_horizontal();
  Mat3d rotation = up_axis_rotation();
  if (!vertical_placement && !horizontal) rotation = multiply(rotation, kQuarterTurn);
  const double min_squared = static_cast<float>(min_distance * min_distance);
  for (const KeyframePosition& p : positions) {
    const Vec3d q = multiply(rotation, p);
    // Written so that a position holding a NaN fails the test and counts nowhere.
    if (!(q[0] * q[0] + q[2] * q[2] > min_squared)) continue;
    double a = std::atan2(q[2], q[0]) - angle_offset;
    if (!horizontal) a = -(a + 2 * angle_offset);
    double f = a / (2 * kPi);
    f -= std::floor(f);
    if (!std::isfinite(f)) continue;
    // Rounding can bring f up to exactly 1.
    const int slice = std::min(static_cast<int>(kSlices * f), kSlices - 1);
    ++counts[static_cast<std::size_t>(slice)];
  }
}

void QbPizza::render_content(double, float, float, float, float a) {
  const float s = static_cast<float>(ui_scale());
  const float opacity = a * alpha_ * colour_.a;
  const float left = frame_.x + parent_origin_x_, top = frame_.y + parent_origin_y_;
  const float w = frame_.w, h = frame_.h;
  const float cx = left + w / 2, cy = top + h / 2;

  SliceCounts counts;
  compute_slices(kSliceOffset, kMinDistance, counts);
  const bool horizontal = sdk_.is_main_plane_horizontal();
  bool lower_only = !horizontal;
  int full = 0;
  for (int j = 0; j < kSlices; ++j) {
    const int k = counts[static_cast<std::size_t>(j)];
    if (k == 0) continue;
    float brightness = 0.5f;
    if (k >= kFullSliceKeyframes) {
      ++full;
      brightness = 1;
    }
    if (j >= 4 && j <= 8) lower_only = false;  // a slice of the upper half has been seen
    gl::draw_rotated_quad(texture_, cx, cy, kSliceW * s, kSliceH * s, kSliceX0 / kAtlas,
                          kSliceY0 / kAtlas, kSliceX1 / kAtlas, kSliceY1 / kAtlas,
                          w / 2 - kSliceInset * s, static_cast<float>(30 * j), brightness,
                          brightness, brightness, opacity);
    if (filled_slices_ < full) {
      // The first white slice comes with the map itself; only the later ones are news.
      if (filled_slices_ >= 1) platform::sound_play_pop(false);
      filled_slices_ = full;
    }
  }

  if (!lower_only) {
    background_->set_image(texture_, 0, 0, w, h, kBackgroundX, kBackgroundY);
  } else {
    background_->set_image(texture_, 0, h / 2, w, h / 2, kBackgroundX,
                           kBackgroundY + std::trunc(h / 2 / s));
  }
  draw_marker(cx, cy, s, opacity, horizontal);
}

void QbPizza::draw_marker(float cx, float cy, float s, float opacity, bool horizontal) {
  if (camera_pose_ == nullptr) return;
  const TooN::Matrix<3, 3, float> rc = camera_pose_->get_rotation().get_matrix();
  const TooN::Vector<3, float> t = camera_pose_->get_translation();
  const TooN::Vector<3, float> centre = -(rc.T() * t);
  const Vec3d e{centre[0], centre[1], centre[2]};
  const Mat3d up = up_axis_rotation();
  Vec3d v;
  if (horizontal) {
    v = multiply(transposed(up), e);
  } else if (session_->placement_orientation() == 1) {
    v = multiply(up, e);
  } else {
    v = multiply(multiply(transposed(up), kQuarterTurn), e);
  }
  const float x = static_cast<float>(v[0]), z = static_cast<float>(v[2]);
  const float side = kMarkerSide * s;
  const float u0 = kMarkerX0 / kAtlas, v0 = kMarkerY0 / kAtlas;
  const float u1 = kMarkerX1 / kAtlas, v1 = kMarkerY1 / kAtlas;
  if (x * x + z * z > static_cast<float>(kMinDistance * kMinDistance)) {
    double angle = std::atan2(z, x);
    if (!horizontal) angle = -angle;
    gl::draw_rotated_quad(texture_, cx, cy, side, side, u0, v0, u1, v1,
                          frame_.w / 2 + kMarkerOutset * s, static_cast<float>(degrees(angle)), 1,
                          1, 1, opacity);
  } else {
    gl::draw_textured_quad(texture_, cx - side / 2, cy - side / 2, side, side, u0, v0, u1, v1, 1, 1,
                           1, opacity);
  }
}
