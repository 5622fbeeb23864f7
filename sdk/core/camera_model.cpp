/*
 * Implements the pinhole camera with field-of-view distortion declared in the header, and the
 * factory that turns the relative parameter text into pixel intrinsics. Both ways of building a
 * model fill the reciprocals and distortion terms before update_field_of_view, which reads inv_fx
 * and inv_fy. project scales the normalised point by the ratio of distorted to undistorted radius
 * and can also return its Jacobian; unproject applies the inverse law. The factory parses the text
 * once and caches the model for the last focus parameter it was asked for.
 */
#include "sdk/core/camera_model.h"

#include <boost/lexical_cast.hpp>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "sdk/core/config_store.h"
#include "sdk/core/string_util.h"

namespace vision {

CameraModel::CameraModel(double width, double height, double focal_x, double focal_y,
                         double px, double py, double omega)
    : width(width), height(height) {
  // Fractions measure from the image edge while pixel centres sit at integers, hence the
  // half-pixel shift: 640 x 0.4988 - 0.5 = 318.732.
  cx = width * px - 0.5;
  cy = height * py - 0.5;
  fy = height * focal_y;
  // For 640 x 480 the ratio 1.333 passes, giving fx = 640 focal_x; a 480 x 480 image has ratio 1
  // and gets fx = fy.
  fx = width / height >= 1.3 ? width * focal_x : fy;
  inv_fx = 1 / fx;
  inv_fy = 1 / fy;
  set_distortion(omega);
  // Runs last because it reads inv_fx and inv_fy, which are set just above.
  update_field_of_view();
}

// Unlike the constructor, applies no half-pixel shift and no aspect rule.
CameraModel CameraModel::from_intrinsics(int width, int height, double fx, double fy,
                                         double cx, double cy, double omega) {
  CameraModel m;
  m.width = width;
  m.height = height;
  m.fx = fx;
  m.fy = fy;
  m.cx = cx;
  m.cy = cy;
  m.inv_fx = 1 / fx;
  m.inv_fy = 1 / fy;
  m.set_distortion(omega);
  m.update_field_of_view();
  return m;
}

void CameraModel::set_distortion(double new_omega) {
  omega = new_omega;
  // Zero means no distortion; no reciprocal of zero is formed, and project and unproject test
  // omega themselves.
  if (omega == 0) {
    inv_omega = 0;
    two_tan_half_omega = 0;
    inv_two_tan_half_omega = 1;
  } else {
    inv_omega = 1 / omega;
    // For omega 0.05 this is 2 tan(0.025) = 0.050010.
    two_tan_half_omega = 2 * std::tan(omega / 2);
    inv_two_tan_half_omega = 1 / two_tan_half_omega;
  }
}

void CameraModel::update_field_of_view() {
  // Uses only the distance from the principal point to the right and bottom edges, doubled.
  fov_x = 2 * std::atan((width - cx) * inv_fx);
  fov_y = 2 * std::atan((height - cy) * inv_fy);
}

TooN::Matrix<3> CameraModel::intrinsic_matrix() const {
  return TooN::Data(fx, 0, cx,
                    0, fy, cy,
                    0, 0, 1);
}

TooN::Matrix<3> CameraModel::inverse_intrinsic_matrix() const {
  return TooN::Data(inv_fx, 0, -cx * inv_fx,
                    0, inv_fy, -cy * inv_fy,
                    0, 0, 1);
}

TooN::Vector<2> CameraModel::project(const TooN::Vector<3>& point_camera) const {
  // The Jacobian is computed and then discarded.
  TooN::Matrix<2> unused;
  return project(point_camera, unused);
}

TooN::Vector<2> CameraModel::project(const TooN::Vector<3>& p, TooN::Matrix<2>& jacobian) const {
  const double xn = p[0] / p[2];
  const double yn = p[1] / p[2];
  const double r2 = xn * xn + yn * yn;
  const double r = std::sqrt(r2);
  // f is r_d / r_u, the factor that moves the normalised point to its distorted position; near the
  // axis it is taken as 1.
  const double f = (r < 0.001 || omega == 0) ? 1.0 : inv_omega * std::atan(two_tan_half_omega * r) / r;

  double df_dxn = 0, df_dyn = 0;
  // The derivative terms stay zero below r = 0.01, a larger cut-off than the 0.001 used for f.
  if (omega != 0 && r >= 0.01) {
    const double t = two_tan_half_omega;
    // common is (df/dr) / r for f = atan(t r) / (omega r); multiplying it by xn or yn gives df/dxn
    // and df/dyn by the chain rule through r.
    const double common = inv_omega * t / (r2 * (t * t * r2 + 1)) - f / r2;
    df_dxn = common * xn;
    df_dyn = common * yn;
  }
  // The pixel is u = cx + fx f xn, so du/dxn = fx (f + xn df/dxn) and du/dyn = fx xn df/dyn; v
  // follows the same pattern with fy.
  jacobian[0][0] = fx * (xn * df_dxn + f);
  jacobian[0][1] = fx * xn * df_dyn;
  jacobian[1][0] = fy * yn * df_dxn;
  jacobian[1][1] = fy * (yn * df_dyn + f);
  return TooN::makeVector(cx + f * xn * fx, cy + f * yn * fy);
}

TooN::Vector<3> CameraModel::unproject(const TooN::Vector<2>& pixel) const {
  const double dx = (pixel[0] - cx) * inv_fx;
  const double dy = (pixel[1] - cy) * inv_fy;
  const double rd = std::sqrt(dx * dx + dy * dy);
  // Inverting r_d = atan(2 r_u tan(omega/2)) / omega gives r_u = tan(omega r_d) / (2
  // tan(omega/2)); g is r_u / r_d.
  const double g = (rd < 0.01 || omega == 0) ? 1.0 : std::tan(rd * omega) * inv_two_tan_half_omega / rd;
  return TooN::makeVector(g * dx, g * dy, 1.0);
}

struct CameraModelFactory::Impl {
  double focal_base = 0, focal_slope = 0, aspect = 0, px = 0, py = 0, omega = 0;
  double video_width, video_height;
  CameraModel cached;
  // NaN compares unequal to every value, itself included, so the first call always builds a model
  // and a NaN parameter never hits the cache.
  double cached_parameter = std::numeric_limits<double>::quiet_NaN();

  Impl(double width, double height, const std::string& parameters)
      : video_width(width), video_height(height) {
    const char* kKey = "vision.camera_parameters";
    std::vector<std::string> fields = util::split_on_string(parameters, ";");
    double* targets[] = {&focal_base, &focal_slope, &aspect, &px, &py, &omega};
    // At most six fields are read: the sixth becomes omega, which otherwise stays 0, and any
    // further fields are neither parsed nor checked.
    for (size_t i = 0; i < fields.size() && i < 6; ++i) {
      double value;
      try {
        // lexical_cast refuses empty text and surrounding spaces; "nan" and "inf" parse here and
        // are then refused by the finiteness check.
        value = boost::lexical_cast<double>(fields[i]);
      } catch (const boost::bad_lexical_cast&) {
        value = std::numeric_limits<double>::quiet_NaN();
      }
      if (!std::isfinite(value))
        throw std::invalid_argument(std::string(kKey) + ": field " + std::to_string(i + 1) +
                                    " '" + fields[i] + "' of '" + parameters +
                                    "' is not a number");
      *targets[i] = value;
    }
    // The count is checked after the loop, so a bad field among too few fields is reported as the
    // bad field.
    if (fields.size() < 5)
      throw std::invalid_argument(std::string(kKey) + ": '" + parameters +
                                  "' has fewer than the five fields focal;slope;aspect;px;py");
  }
};

// get_string records "" in global_config when the key is absent, and the empty text then fails at
// field 1.
CameraModelFactory::CameraModelFactory(double video_width, double video_height)
    : CameraModelFactory(video_width, video_height,
                         global_config.get_string("vision.camera_parameters", "")) {}

CameraModelFactory::CameraModelFactory(double video_width, double video_height,
                                       const std::string& parameters)
    : impl_(std::make_shared<Impl>(video_width, video_height, parameters)) {}

CameraModel CameraModelFactory::get_camera_model(double parameter) {
  Impl& m = *impl_;
  if (parameter == m.cached_parameter) return m.cached;
  // For example, 0.964 + 0.00024 x 1000 = 1.204, so at 640 x 480 fx = 770.56.
  const double focal = m.focal_base + m.focal_slope * parameter;
  m.cached = CameraModel(m.video_width, m.video_height, focal, focal * m.aspect, m.px, m.py,
                         m.omega);
  m.cached_parameter = parameter;
  return m.cached;
}

}  // namespace vision
