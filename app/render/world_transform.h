// Where a world stands in the tracking SDK's space: position (mesh units, 1/64 block; 3200 make
// one SDK unit), uniform scale, angle in degrees about the world's up axis, which SDK axis is up,
// and the model offset that centres the meshed window; changed by pan, pinch and rotate gestures
// and stored as the nine-field placement text. Main thread only. The up-axis rotation U is one
// program-wide matrix: the transform set or parsed last decides it.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

using Vec3f = std::array<float, 3>;
using Mat3d = std::array<std::array<double, 3>, 3>;

// A camera ray in the SDK's main-plane frame: the camera centre and one point along the ray.
struct TouchRay {
  Vec3f centre;
  Vec3f point;
};
// Turns a touch point in view pixels into a ray; empty when there is none (no SDK instance or
// no tracked map).
using TouchRaySource = std::function<std::optional<TouchRay>(float x, float y)>;

// The ray from the SDK's public conversions; empty when they give no direction.
std::optional<TouchRay> sdk_touch_ray(float x, float y);

// The program-wide up-axis rotation.
Mat3d up_axis_rotation();

class WorldTransform {
 public:
  WorldTransform();
  WorldTransform(float offset_x, float offset_y, float offset_z);

  void set_position(float x, float y, float z);
  void set_lower_bound(const std::optional<Vec3f>& bound);
  void set_upper_bound(const std::optional<Vec3f>& bound);
  void set_scale(float scale) { scale_ = scale; }
  // The scale itself, for an animation that grows the world in place.
  float& scale_ref() { return scale_; }
  void set_up_axis(int code);
  // Replaces the SDK touch ray (tests, programs without a camera).
  void set_ray_source(TouchRaySource source) { ray_source_ = std::move(source); }

  void on_pinch(float factor, bool ended);
  void on_rotate(float radians, bool ended);
  void on_pan(float x, float y, bool vertical, bool ended);

  // Brings an active pan up to date; then the modelview multiplication below.
  void apply();
  // Brings an active pan up to date (the position part of apply).
  void update_pan();
  // Column-major 4 x 4: translate(position) x up-axis rotation x R_Y(angle) x scale x
  // translate(offset).
  std::array<float, 16> matrix() const;
  // U x R_Y(angle).
  Mat3d rotation() const;

  // "%f,%f,%f,%f,%f,%f,%f,%f,%d": position, offset, scale, angle, up-axis code.
  std::string to_string() const;
  // Throws std::invalid_argument (fewer than nine fields) or boost::bad_lexical_cast (a field
  // that is not a number or "nan"); the transform is unchanged then. Non-finite values fall
  // back to the defaults (0; scale 1) so that no NaN reaches the position.
  void parse(const std::string& text);

  float angle() const { return angle_; }
  void set_angle(float degrees) { angle_ = degrees; }
  float scale() const { return scale_; }
  const Vec3f& position() const { return position_; }
  const Vec3f& offset() const { return offset_; }
  const Vec3f& up() const { return up_; }
  int up_axis() const { return up_code_; }

 private:
  std::optional<Vec3f> cast_touch_ray(float x, float y) const;
  void clamp_position();

  float angle_ = 0;
  float scale_ = 1;
  Vec3f position_{};
  int up_code_ = 1;
  Vec3f up_{0, 1, 0};
  Vec3f pan_start_position_{};
  Vec3f pan_start_hit_{};
  float rotation_start_angle_ = 0;
  float pinch_start_scale_ = 1;
  Vec3f offset_{};
  bool rotating_ = false, pinching_ = false, panning_ = false, vertical_ = false;
  float touch_x_ = 0, touch_y_ = 0;
  float pan_start_touch_y_ = 0;
  float vertical_factor_ = 0;
  std::optional<Vec3f> lower_, upper_;
  TouchRaySource ray_source_ = sdk_touch_ray;
};
