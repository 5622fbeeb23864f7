/*
 * Keeps a placed creation's position (in mesh units, 3200 per SDK unit), scale, angle about Y,
 * up-axis code and model offset, and lets pinch, rotate and pan gestures change them. apply,
 * called each frame, first advances any pan and then multiplies the composed column-major matrix
 * into GL's current matrix. Pans cast SDK touch rays through ray_source_ onto the plane through
 * the pan's start position whose normal is up_. A file-wide up rotation is reset by every
 * constructor, set by set_up_axis, and read by up_axis_rotation and rotation(), so the last
 * instance to touch it wins. to_string and parse round-trip nine comma-separated fields.
 */
#include "app/render/world_transform.h"

#include <GLES/gl.h>

#include <boost/lexical_cast.hpp>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <vector>

#include "sdk/engine/vexel.h"

namespace {

// Converts both ways: hits in SDK units become mesh units, and positions become SDK units when the
// pan plane is built.
constexpr float kMeshUnitsPerSdkUnit = 3200;
// Degrees per radian of rotation gesture: reversed, and 1.1 times the plain conversion.
constexpr float kRotateDegreesPerRadian = -63.02536f;

Mat3d identity() {
  return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
}

// Shared across all instances, unlike up_code_, which each instance keeps.
Mat3d g_up_rotation = identity();

// Rows of the Mat3d. Code 1 and any code outside 0 to 5 give the identity.
Mat3d rotation_for_code(int code) {
  switch (code) {
    case 0:
      return {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}};  // -90 about Z
    case 2:
      return {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}};  // +90 about X
    case 3:
      return {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};  // +90 about Z
    case 4:
      return {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};  // 180 about X
    case 5:
      return {{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}};  // -90 about X
    default:
      return identity();
  }
}

// Codes 0 to 2 are +X, +Y, +Z and 3 to 5 their negatives. For any other code, up is left as it
// was; set_up_axis ignores the result, so such a code keeps the previous up_.
bool axis_for_code(int code, Vec3f& up) {
  static const Vec3f kAxes[6] = {{1, 0, 0},  {0, 1, 0},  {0, 0, 1},
                                 {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  if (code < 0 || code > 5) return false;
  up = kAxes[code];
  return true;
}

float dot(const Vec3f& a, const Vec3f& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

bool finite(const Vec3f& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Bounds are in unscaled units: a lower y of -10 at scale 2 clamps to -20. The upper bound is
// applied last, so it wins if the bounds cross.
float clamp_axis(float v, int axis, float scale, const std::optional<Vec3f>& lower,
                 const std::optional<Vec3f>& upper) {
  if (lower && v < scale * (*lower)[axis]) v = scale * (*lower)[axis];
  if (upper && v > scale * (*upper)[axis]) v = scale * (*upper)[axis];
  return v;
}

// Column-major 4 x 4 product a x b.
std::array<float, 16> multiply(const std::array<float, 16>& a, const std::array<float, 16>& b) {
  // Element (row r, column c) lives at c * 4 + r.
  std::array<float, 16> out{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a[k * 4 + r] * b[c * 4 + k];
      out[c * 4 + r] = s;
    }
  return out;
}

std::array<float, 16> translation(const Vec3f& t) {
  // The translation sits in elements 12 to 14, the fourth column.
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, t[0], t[1], t[2], 1};
}

// Copies row-major Mat3d entries into the column-major upper 3 x 3.
std::array<float, 16> from_rotation(const Mat3d& m) {
  std::array<float, 16> out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[c * 4 + r] = static_cast<float>(m[r][c]);
  out[15] = 1;
  return out;
}

Mat3d rotation_about_y(float degrees) {
  // The exponential map of (0, theta, 0): the plain rotation about Y.
  const float theta = degrees * static_cast<float>(M_PI / 180.0);
  const double c = std::cos(static_cast<double>(theta)), s = std::sin(static_cast<double>(theta));
  return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}

float field_or(float value, float fallback) {
  // Both NaN and infinity take the fallback.
  return std::isfinite(value) ? value : fallback;
}

}  // namespace

// Maps the viewport point to the video frame, then to a camera ray, then into the plane frame; the
// centre is the camera origin mapped the same way. Any non-finite coordinate gives no ray.
std::optional<TouchRay> sdk_touch_ray(float x, float y) {
  const vexel_vector_2 video = vexel_viewport_to_video(x, y);
  const vexel_vector_3 ray = vexel_video_point_to_ray(video.x, video.y);
  const vexel_vector_3 point = vexel_camera_to_plane(ray.x, ray.y, ray.z);
  const vexel_vector_3 centre = vexel_camera_to_plane(0, 0, 0);
  TouchRay out{{centre.x, centre.y, centre.z}, {point.x, point.y, point.z}};
  if (!finite(out.centre) || !finite(out.point)) return std::nullopt;
  return out;
}

Mat3d up_axis_rotation() {
  return g_up_rotation;
}

WorldTransform::WorldTransform() {
  // Also resets the file-wide up rotation.
  g_up_rotation = identity();
}

WorldTransform::WorldTransform(float offset_x, float offset_y, float offset_z) : WorldTransform() {
  // The offset is applied innermost in matrix, so it moves the mesh before scale and rotation.
  offset_ = {offset_x, offset_y, offset_z};
}

void WorldTransform::clamp_position() {
  for (int a = 0; a < 3; ++a) position_[a] = clamp_axis(position_[a], a, scale_, lower_, upper_);
}

void WorldTransform::set_position(float x, float y, float z) {
  position_ = {x, y, z};
  clamp_position();
}

// Only the lower bound clamps at once. set_upper_bound just stores its bound, which first takes
// effect at the next clamp: in set_position, a growing pinch or update_pan.
void WorldTransform::set_lower_bound(const std::optional<Vec3f>& bound) {
  lower_ = bound;
  if (!lower_) return;
  for (int a = 0; a < 3; ++a)
    if (position_[a] < scale_ * (*lower_)[a]) position_[a] = scale_ * (*lower_)[a];
}

void WorldTransform::set_upper_bound(const std::optional<Vec3f>& bound) {
  upper_ = bound;
}

void WorldTransform::set_up_axis(int code) {
  up_code_ = code;
  axis_for_code(code, up_);
  g_up_rotation = rotation_for_code(code);
}

void WorldTransform::on_pinch(float factor, bool ended) {
  if (ended) {
    pinching_ = false;
    return;
  }
  if (!pinching_) {
    pinch_start_scale_ = scale_;
    pinching_ = true;
  }
  bool on_floor = false;
  if (lower_) {
    const float y = position_[1];
    const float gap = std::fabs(y - scale_ * (*lower_)[1]);
    // Within 1% of y counts as resting: at y 200 with the scaled floor at 199, the gap gives
    // 0.005, so it rests. At y 0 only an exact match counts.
    on_floor = y != 0 ? gap / y < 0.01f : gap == 0;
  }
  scale_ = factor * pinch_start_scale_;
  if (factor > 1) {
    clamp_position();
  } else if (on_floor) {
    position_[1] = scale_ * (*lower_)[1];
  }
}

void WorldTransform::on_rotate(float radians, bool ended) {
  if (!rotating_) {
    // fmod keeps the start angle within (-360, 360), so repeated gestures do not grow the angle
    // without bound.
    rotation_start_angle_ = std::fmod(angle_, 360.0f);
    rotating_ = true;
  }
  angle_ = rotation_start_angle_ + radians * kRotateDegreesPerRadian;
  // The last reading still counts; the next gesture starts from the angle it leaves.
  if (ended) rotating_ = false;
}

// Each call stores the latest touch, but only the first call of a gesture captures the start. A
// horizontal start needs a hit; if the ray misses, panning_ stays false and the next call tries
// again.
void WorldTransform::on_pan(float x, float y, bool vertical, bool ended) {
  if (ended) {
    panning_ = false;
    return;
  }
  touch_x_ = x;
  touch_y_ = y;
  vertical_ = vertical;
  if (panning_) return;
  pan_start_position_ = position_;
  if (vertical) {
    pan_start_touch_y_ = y;
    vertical_factor_ = 0.001f;
    panning_ = true;
    return;
  }
  const std::optional<Vec3f> hit = cast_touch_ray(x, y);
  if (!hit) return;
  pan_start_hit_ = *hit;
  panning_ = true;
}

// Rays at less than about 3 degrees to the plane (|cos| < 0.05) are rejected, and so are hits
// behind the camera, including a NaN lambda.
std::optional<Vec3f> WorldTransform::cast_touch_ray(float x, float y) const {
  if (!ray_source_) return std::nullopt;
  const std::optional<TouchRay> ray = ray_source_(x, y);
  if (!ray) return std::nullopt;
  Vec3f d{ray->point[0] - ray->centre[0], ray->point[1] - ray->centre[1],
          ray->point[2] - ray->centre[2]};
  const float length = std::sqrt(dot(d, d));
  // No SDK: the conversions give zeros, and a ray without a direction hits nothing.
  if (!(length > 1e-12f) || !std::isfinite(length)) return std::nullopt;
  for (float& v : d) v /= length;
  const float t = dot(up_, d);
  if (std::fabs(t) < 0.05f) return std::nullopt;
  const Vec3f rel{ray->centre[0] - pan_start_position_[0] / kMeshUnitsPerSdkUnit,
                  ray->centre[1] - pan_start_position_[1] / kMeshUnitsPerSdkUnit,
                  ray->centre[2] - pan_start_position_[2] / kMeshUnitsPerSdkUnit};
  const float lambda = -dot(up_, rel) / t;
  if (!(lambda >= 0)) return std::nullopt;
  const Vec3f hit{ray->centre[0] + lambda * d[0], ray->centre[1] + lambda * d[1],
                  ray->centre[2] + lambda * d[2]};
  if (!finite(hit)) return std::nullopt;
  return hit;
}

void WorldTransform::update_pan() {
  if (!panning_) return;
  if (vertical_) {
    // For example, a touch moving up from y 300 to 200 lifts the creation by 0.001 x 100 x 3200 =
    // 320 mesh units along up_.
    const float lift = vertical_factor_ * (pan_start_touch_y_ - touch_y_) * kMeshUnitsPerSdkUnit;
    for (int a = 0; a < 3; ++a) position_[a] = pan_start_position_[a] + up_[a] * lift;
  } else if (const std::optional<Vec3f> hit = cast_touch_ray(touch_x_, touch_y_)) {
    for (int a = 0; a < 3; ++a)
      position_[a] =
          pan_start_position_[a] + ((*hit)[a] - pan_start_hit_[a]) * kMeshUnitsPerSdkUnit;
  }
  clamp_position();
}

// Composes T(position) R(up code) R_y(angle) S T(offset). The identity angle and unit scale are
// skipped.
std::array<float, 16> WorldTransform::matrix() const {
  std::array<float, 16> m = translation(position_);
  m = multiply(m, from_rotation(rotation_for_code(up_code_)));
  if (angle_ != 0) m = multiply(m, from_rotation(rotation_about_y(angle_)));
  if (scale_ != 1) {
    const std::array<float, 16> s{scale_, 0, 0, 0, 0, scale_, 0, 0, 0, 0, scale_, 0, 0, 0, 0, 1};
    m = multiply(m, s);
  }
  return multiply(m, translation(offset_));
}

// Composes onto whatever GL matrix is current, and moves position_ during a pan, so it is meant
// once per frame.
void WorldTransform::apply() {
  update_pan();
  const std::array<float, 16> m = matrix();
  glMultMatrixf(m.data());
}

Mat3d WorldTransform::rotation() const {
  // Uses the file-wide up rotation rather than up_code_, so it matches matrix() only while that
  // rotation was last set by this instance.
  const Mat3d u = g_up_rotation, r = rotation_about_y(angle_);
  Mat3d out{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) out[i][j] += u[i][k] * r[k][j];
  return out;
}

// Nine fields in parse's order, printed with six decimals.
std::string WorldTransform::to_string() const {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%f,%f,%f,%f,%f,%f,%f,%f,%d", position_[0], position_[1],
                position_[2], offset_[0], offset_[1], offset_[2], scale_, angle_, up_code_);
  return buffer;
}

// Empty pieces are dropped, so "1,,2" yields two fields; fields past the ninth are ignored, and
// text other than "nan" that lexical_cast cannot read throws. Non-finite values fall back to 0, or
// to 1 for scale: "0,0,0,0,0,0,nan,45,2" gives scale 1, angle 45 and up code 2.
void WorldTransform::parse(const std::string& text) {
  std::vector<std::string> fields;
  std::string piece;
  for (char c : text + ",") {
    if (c != ',') {
      piece += c;
    } else if (!piece.empty()) {
      fields.push_back(piece);
      piece.clear();
    }
  }
  if (fields.size() < 9)
    throw std::invalid_argument("placement text needs nine fields: \"" + text + "\"");
  float v[8];
  for (int i = 0; i < 8; ++i)
    v[i] = fields[i] == "nan" ? std::numeric_limits<float>::quiet_NaN()
                              : boost::lexical_cast<float>(fields[i]);
  const int code = fields[8] == "nan" ? 0 : boost::lexical_cast<int>(fields[8]);

  position_ = {field_or(v[0], 0), field_or(v[1], 0), field_or(v[2], 0)};
  offset_ = {field_or(v[3], 0), field_or(v[4], 0), field_or(v[5], 0)};
  scale_ = field_or(v[6], 1);
  angle_ = field_or(v[7], 0);
  // Also replaces the file-wide up rotation.
  set_up_axis(code);
}
