// Camera intrinsics with the one-parameter field-of-view (arctangent) radial distortion:
// a ray at undistorted normalised radius r_u is imaged at r_d = atan(2 r_u tan(omega/2)) /
// omega. Pixels have x right, y down; a normalised point is (x/z, y/z) in the camera frame.
// CameraModel is a plain value; CameraModelFactory builds the live camera's model from the
// "vision.camera_parameters" setting and is used on one thread.
#pragma once

#include <TooN/TooN.h>

#include <memory>
#include <string>

namespace vision {

class CameraModel {
 public:
  double width = 0, height = 0;  // image size, pixels
  double cx = 0, cy = 0;         // principal point, pixels
  double fx = 0, fy = 0;         // focal lengths, pixels
  double inv_fx = 0, inv_fy = 0;
  double omega = 0;  // distortion angle, radians; 0 means no distortion
  double inv_omega = 0;
  double two_tan_half_omega = 0;
  double inv_two_tan_half_omega = 1;
  double fov_x = 0, fov_y = 0;  // 2 atan((width - cx) / fx), 2 atan((height - cy) / fy)

  CameraModel() = default;
  // From sizes and relative parameters: cx = width px - 0.5, cy = height py - 0.5,
  // fy = height focal_y, fx = width focal_x for images at least 1.3 times wider than
  // high, otherwise fx = fy.
  CameraModel(double width, double height, double focal_x, double focal_y, double px,
              double py, double omega);
  // From pixel intrinsics, stored unchanged.
  static CameraModel from_intrinsics(int width, int height, double fx, double fy, double cx,
                                     double cy, double omega);

  // Rows (fx, 0, cx), (0, fy, cy), (0, 0, 1), and its inverse.
  TooN::Matrix<3> intrinsic_matrix() const;
  TooN::Matrix<3> inverse_intrinsic_matrix() const;
  // After fx, fy, cx or cy change: set inv_fx and inv_fy, then call this.
  void update_field_of_view();

  // Pixel of a camera-frame point in front of the camera (z > 0).
  TooN::Vector<2> project(const TooN::Vector<3>& point_camera) const;
  // Also gives the derivative of the pixel with respect to the normalised point.
  TooN::Vector<2> project(const TooN::Vector<3>& point_camera, TooN::Matrix<2>& jacobian) const;
  // The undistorted normalised ray (X, Y, 1) that is imaged at the pixel.
  TooN::Vector<3> unproject(const TooN::Vector<2>& pixel) const;

 private:
  void set_distortion(double omega);
};

class CameraModelFactory {
 public:
  // Parses "vision.camera_parameters" of the global configuration once: focal base a,
  // focal slope b, aspect, principal-point fractions px and py, and optionally omega,
  // separated by ";". Throws std::invalid_argument when there are fewer than five fields
  // or a field is not a finite number.
  CameraModelFactory(double video_width, double video_height);
  // The same from a given parameter text.
  CameraModelFactory(double video_width, double video_height, const std::string& parameters);

  // The model for a focus parameter p: focal = a + b p, fx from focal, fy from focal x
  // aspect. The last model is cached and returned again for the same p.
  CameraModel get_camera_model(double parameter);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vision
