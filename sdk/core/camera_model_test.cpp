/*
 * Tests CameraModelFactory's parsing of the parameter text and CameraModel's projection. The
 * factory tests pin the derived intrinsics to hand-computed numbers and check the error messages
 * for refused texts. They also check that the parameters of every built-in profile but one parse,
 * and that the global setting is read only at construction. The model tests check the principal
 * point, the arctangent law, the round trip through unproject, the Jacobian against central
 * differences, and that the two intrinsic matrices multiply to the identity.
 */
#include "sdk/core/camera_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "sdk/core/builtin_profiles.h"
#include "sdk/core/config_store.h"

namespace vision {
namespace {

using ::testing::HasSubstr;

// Five fields: focal base, focal slope, aspect, px and py; with no sixth field, omega is 0.
const char kParameters[] = "0.964;0.00024;1.337;0.4988;0.5009";

TEST(CameraModelFactory, BuildsTheModelFromRelativeParameters) {
  CameraModel m = CameraModelFactory(640, 480, kParameters).get_camera_model(0);
  // 640/480 is at least 1.3, so fx = 640 x 0.964.
  EXPECT_NEAR(m.fx, 616.96, 1e-9);
  EXPECT_NEAR(m.fy, 480 * 0.964 * 1.337, 1e-9);  // 618.66
  // This is 640 x 0.4988 - 0.5; cy is 480 x 0.5009 - 0.5.
  EXPECT_NEAR(m.cx, 318.732, 1e-9);
  EXPECT_NEAR(m.cy, 239.932, 1e-9);
  EXPECT_DOUBLE_EQ(m.inv_fx, 1 / 616.96);
  EXPECT_EQ(m.omega, 0);
  EXPECT_EQ(m.inv_omega, 0);
  EXPECT_EQ(m.two_tan_half_omega, 0);
  EXPECT_EQ(m.inv_two_tan_half_omega, 1);
  EXPECT_DOUBLE_EQ(m.fov_x, 2 * std::atan((640 - 318.732) / 616.96));
  EXPECT_DOUBLE_EQ(m.fov_y, 2 * std::atan((480 - 239.932) / m.fy));

  CameraModel square = CameraModelFactory(480, 480, kParameters).get_camera_model(0);
  EXPECT_NEAR(square.fy, 618.66, 0.01);
  EXPECT_EQ(square.fx, square.fy) << "below 1.3:1 fx follows fy";

  CameraModel focused = CameraModelFactory(640, 480, kParameters).get_camera_model(1000);
  // The parameter 1000 adds 0.00024 x 1000 = 0.24 to the focal base.
  EXPECT_NEAR(focused.fx, 640 * (0.964 + 0.24), 1e-9);
}

TEST(CameraModelFactory, ASixthFieldIsTheDistortionAngleAndMoreFieldsAreIgnored) {
  // The seventh field "junk" is never parsed, so it is not refused.
  CameraModel m =
      CameraModelFactory(640, 480, std::string(kParameters) + ";0.05;junk").get_camera_model(0);
  EXPECT_EQ(m.omega, 0.05);
  EXPECT_DOUBLE_EQ(m.inv_omega, 20);
  EXPECT_NEAR(m.two_tan_half_omega, 0.050010, 1e-6);
  EXPECT_DOUBLE_EQ(m.inv_two_tan_half_omega, 1 / (2 * std::tan(0.025)));
}

TEST(CameraModelFactory, RefusesParametersThatAreNotFiveNumbers) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Each text fails on its first offending field in order, or on the count when every field reads
  // as a number; the empty text is expected to give one empty field.
  const Case cases[] = {
      {"", "field 1 ''"},
      {"0.904107;0;1.330490.488288;0.495277", "field 3 '1.330490.488288'"},
      {"1;0;1.3;0.5", "fewer than the five fields"},
      {"1;0;;0.5;0.5", "field 3 ''"},
      {"1;0;1.3; 0.5;0.5", "field 4 ' 0.5'"},
      {"1;0;1.3;0.5;nan", "field 5 'nan'"},
      {"1;0;1.3;0.5;0.5;inf", "field 6 'inf'"},
  };
  for (const Case& c : cases) {
    try {
      CameraModelFactory(640, 480, c.text);
      ADD_FAILURE() << "accepted '" << c.text << "'";
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.text;
      EXPECT_THAT(e.what(), HasSubstr("vision.camera_parameters"));
    }
  }
}

TEST(CameraModelFactory, EveryBuiltInProfileButOneHasUsableParameters) {
  int parsed = 0;
  bool saw_four_fields = false;
  for (const auto& profile : builtin_profiles) {
    ConfigStore store;
    store.load_builtin_profile(profile.first);
    std::string parameters = store.get_string("vision.camera_parameters", "");
    // Profiles without camera parameters (Vexel_iPad2 and the two SDK_ profiles) are skipped.
    if (parameters.empty()) continue;
    // This profile's third field "1.330490.488288" holds two decimal points, which leaves four
    // fields, so construction throws at field 3.
    if (profile.first == "Vexel_GT-N7000") {
      EXPECT_THROW(CameraModelFactory(640, 480, parameters), std::invalid_argument);
      saw_four_fields = true;
      continue;
    }
    CameraModel m = CameraModelFactory(640, 480, parameters).get_camera_model(0);
    EXPECT_GT(m.fx, 0) << profile.first;
    EXPECT_GT(m.fy, 0) << profile.first;
    ++parsed;
  }
  EXPECT_EQ(parsed, 17);  // the base profile and 16 device names
  EXPECT_TRUE(saw_four_fields);
}

TEST(CameraModelFactory, ReadsTheGlobalSettingOnceAndCachesTheLastModel) {
  // global_config is shared by the whole process, so this test leaves its value set after it ends.
  global_config.set_string("vision.camera_parameters", kParameters);
  CameraModelFactory factory(640, 480);
  // The change comes after construction, when the factory has already parsed the earlier text.
  global_config.set_string("vision.camera_parameters", "2;0;1;0.5;0.5");
  CameraModel first = factory.get_camera_model(0);
  EXPECT_NEAR(first.fx, 616.96, 1e-9) << "a later change of the setting is not seen";
  CameraModel other = factory.get_camera_model(500);
  EXPECT_NE(other.fx, first.fx);
  // The cache now holds parameter 500, so this call builds the model for 0 again and gets the same
  // fx.
  EXPECT_EQ(factory.get_camera_model(0).fx, first.fx);
  // NaN never equals the cached parameter and makes the focal length, and so fx, NaN.
  EXPECT_TRUE(std::isnan(factory.get_camera_model(NAN).fx));
}

// omega 0.9 gives strong distortion, with the principal point at the centre.
CameraModel distorted_model() { return CameraModel(640, 480, 0.9, 0.9 * 4 / 3.0, 0.5, 0.5, 0.9); }
// No distortion, and an off-centre principal point.
CameraModel plain_model() { return CameraModel(640, 480, 0.9, 0.9 * 4 / 3.0, 0.49, 0.51, 0); }

TEST(CameraModel, ThePrincipalDirectionProjectsToThePrincipalPoint) {
  for (const CameraModel& m : {plain_model(), distorted_model()}) {
    TooN::Matrix<2> j;
    TooN::Vector<2> pixel = m.project(TooN::makeVector(0.0, 0.0, 1.0), j);
    EXPECT_EQ(pixel[0], m.cx);
    EXPECT_EQ(pixel[1], m.cy);
    // At the axis f is 1 and the derivative terms are 0, so the Jacobian is diag(fx, fy).
    EXPECT_EQ(j[0][0], m.fx);
    EXPECT_EQ(j[1][1], m.fy);
    EXPECT_EQ(j[0][1], 0);
    EXPECT_EQ(j[1][0], 0);
  }
}

TEST(CameraModel, DistortedRadiusFollowsTheArctangentLaw) {
  CameraModel m = distorted_model();
  double ru = 0.4;
  // The normalised point is (0.4, 0), so r_u = 0.4.
  TooN::Vector<2> pixel = m.project(TooN::makeVector(ru * 2, 0.0, 2.0));
  double rd = std::atan(2 * ru * std::tan(m.omega / 2)) / m.omega;
  EXPECT_NEAR(pixel[0], m.cx + rd * m.fx, 1e-9);
  EXPECT_NEAR(pixel[1], m.cy, 1e-12);
}

TEST(CameraModel, UnprojectionInvertsProjection) {
  const TooN::Vector<3> points[] = {
      TooN::makeVector(0.3, -0.2, 1.0), TooN::makeVector(-1.5, 0.7, 3.0),
      TooN::makeVector(0.05, 0.04, 2.0), TooN::makeVector(2.0, 1.5, 4.0)};
  for (const CameraModel& m : {plain_model(), distorted_model()}) {
    for (const TooN::Vector<3>& p : points) {
      // Both models must return the normalised point (x/z, y/z) with z = 1.
      TooN::Vector<3> ray = m.unproject(m.project(p));
      EXPECT_NEAR(ray[0], p[0] / p[2], 1e-12) << p;
      EXPECT_NEAR(ray[1], p[1] / p[2], 1e-12) << p;
      EXPECT_EQ(ray[2], 1.0);
    }
  }
}

TEST(CameraModel, JacobianMatchesFiniteDifferences) {
  const TooN::Vector<2> normalised[] = {TooN::makeVector(0.3, -0.2), TooN::makeVector(-0.6, 0.45),
                                        TooN::makeVector(0.02, 0.01), TooN::makeVector(0.0, 0.7)};
  const double h = 1e-6;
  for (const CameraModel& m : {plain_model(), distorted_model()}) {
    for (const TooN::Vector<2>& n : normalised) {
      TooN::Matrix<2> j;
      m.project(TooN::makeVector(n[0], n[1], 1.0), j);
      for (int axis = 0; axis < 2; ++axis) {
        TooN::Vector<3> plus = TooN::makeVector(n[0], n[1], 1.0);
        TooN::Vector<3> minus = plus;
        plus[axis] += h;
        minus[axis] -= h;
        // Central differences of the pixel in x and y of a point at z = 1, which equal the
        // derivative with respect to the normalised point that the Jacobian gives.
        TooN::Vector<2> derivative = (m.project(plus) - m.project(minus)) / (2 * h);
        // The tolerance scales with focal length because the Jacobian's entries are in pixels.
        EXPECT_NEAR(j[0][axis], derivative[0], 1e-4 * m.fx) << n << " axis " << axis;
        EXPECT_NEAR(j[1][axis], derivative[1], 1e-4 * m.fy) << n << " axis " << axis;
      }
    }
  }
}

TEST(CameraModel, IntrinsicMatricesAreInverses) {
  // from_intrinsics keeps cx and cy unchanged, with no half-pixel shift.
  CameraModel m = CameraModel::from_intrinsics(640, 480, 520.5, 530.25, 319.5, 241.0, 0);
  EXPECT_EQ(m.width, 640);
  EXPECT_EQ(m.fy, 530.25);
  EXPECT_EQ(m.cx, 319.5);
  TooN::Matrix<3> product = m.intrinsic_matrix() * m.inverse_intrinsic_matrix();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(product[r][c], r == c ? 1 : 0, 1e-12);
  EXPECT_EQ(m.intrinsic_matrix()[0][2], 319.5);
  EXPECT_DOUBLE_EQ(m.fov_y, 2 * std::atan((480 - 241.0) / 530.25));

  // Follows the header's order: fx and inv_fx first, then update_field_of_view.
  m.fx = 600;
  m.inv_fx = 1 / 600.0;
  m.update_field_of_view();
  EXPECT_DOUBLE_EQ(m.fov_x, 2 * std::atan((640 - 319.5) / 600));
}

}  // namespace
}  // namespace vision
