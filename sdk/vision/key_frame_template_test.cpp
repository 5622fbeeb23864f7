/*
 * Tests KeyFrameTemplate and warp_double_image on synthetic images. render() draws a smooth
 * analytic pattern through a known rotation about the image centre plus a shift, so align can be
 * checked against the values that made the image. SubsampleSetting switches the halving option for
 * the length of one scope and then restores the previous text, so tests do not leak the setting
 * into one another.
 */
#include "sdk/vision/key_frame_template.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/core/config_store.h"

namespace slam {
namespace {

// Sets the subsampling switch for one test and puts the old text back.
class SubsampleSetting {
 public:
  explicit SubsampleSetting(bool on)
      : old_(vision::global_config.get_string("slam.relocalizer.template_subsample", "1")) {
    vision::global_config.set_string("slam.relocalizer.template_subsample", on ? "1" : "0");
  }
  ~SubsampleSetting() {
    vision::global_config.set_string("slam.relocalizer.template_subsample", old_);
  }

 private:
  std::string old_;
};

// A smooth, asymmetric pattern: a few plane waves and a blob, 0..255.
double pattern(double x, double y) {
  return 128 + 40 * std::sin(0.21 * x + 0.05 * y) + 30 * std::cos(0.13 * y - 0.08 * x + 1) +
         50 * std::exp(-((x - 30) * (x - 30) + (y - 20) * (y - 20)) / 120.0);
}

// The pattern seen through the warp x -> R (x - c) + c + t (R a rotation by angle).
vision::Image<unsigned char> render(int width, int height, double angle, double tx, double ty) {
  vision::Image<unsigned char> image(width, height);
  const double cx = width / 2, cy = height / 2;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double dx = x - cx, dy = y - cy;
      // These are the same centre-based rotation and shift that align estimates, with the centre
      // truncated to integers in the same way.
      const double sx = std::cos(angle) * dx - std::sin(angle) * dy + cx + tx;
      const double sy = std::sin(angle) * dx + std::cos(angle) * dy + cy + ty;
      image(x, y) = static_cast<unsigned char>(std::lround(pattern(sx, sy)));
    }
  }
  return image;
}

TEST(KeyFrameTemplateTest, HalvesTheSourceUnlessTold) {
  const vision::Image<unsigned char> image = render(41, 31, 0, 0, 0);
  {
    SubsampleSetting setting(true);
    const KeyFrameTemplate t(image, 2.8284);
    // 41 / 2 = 20 and 31 / 2 = 15, both rounded down.
    EXPECT_EQ(t.width(), 20);
    EXPECT_EQ(t.height(), 15);
    EXPECT_EQ(t.source_scale(), 2);
  }
  SubsampleSetting setting(false);
  const KeyFrameTemplate t(image, 2.8284);
  EXPECT_EQ(t.width(), 41);
  EXPECT_EQ(t.height(), 31);
  EXPECT_EQ(t.source_scale(), 1);
  double sum = 0;
  for (double p : t.pixels()) sum += p;
  // The mean was subtracted after blurring, so the pixels sum to zero up to rounding.
  EXPECT_NEAR(sum, 0, 1e-9);
  for (int y = 0; y < t.height(); ++y) {
    for (int x = 0; x < t.width(); ++x) {
      const TooN::Vector<2>& g = t.gradients()[y * t.width() + x];
      const bool border = x == 0 || y == 0 || x == t.width() - 1 || y == t.height() - 1;
      if (border) {
        EXPECT_EQ(g[0], 0);
        EXPECT_EQ(g[1], 0);
      } else {
        const double* p = t.pixels().data() + y * t.width() + x;
        EXPECT_DOUBLE_EQ(g[0], (p[1] - p[-1]) / 2);
        EXPECT_DOUBLE_EQ(g[1], (p[t.width()] - p[-t.width()]) / 2);
      }
    }
  }
}

TEST(KeyFrameTemplateTest, ConstantImageGivesZerosAndFlatAlignmentIsRejected) {
  vision::Image<unsigned char> flat(40, 30);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) flat(x, y) = 77;
  }
  const KeyFrameTemplate t(flat, 2.8284);
  for (double p : t.pixels()) EXPECT_NEAR(p, 0, 1e-9);
  EXPECT_EQ(t.ssd(t), 0);
  TooN::Matrix<2> r = TooN::Identity;
  TooN::Vector<2> shift = TooN::Zeros;
  // A constant image leaves nothing to align: the expected result is NaN, not an error near 0.
  EXPECT_TRUE(std::isnan(t.align(t, r, shift)));
}

TEST(KeyFrameTemplateTest, SelfAlignmentKeepsTheIdentity) {
  SubsampleSetting setting(false);
  const KeyFrameTemplate t(render(48, 36, 0, 0, 0), 2.8284);
  TooN::Matrix<2> r = TooN::Identity;
  TooN::Vector<2> shift = TooN::Zeros;
  // Against itself every residual starts at zero and the step solved from it is zero, so R and t
  // must stay the identity and zero.
  EXPECT_NEAR(t.align(t, r, shift), 0, 1e-12);
  EXPECT_NEAR(r(0, 0), 1, 1e-9);
  EXPECT_NEAR(r(0, 1), 0, 1e-9);
  EXPECT_NEAR(shift[0], 0, 1e-9);
  EXPECT_NEAR(shift[1], 0, 1e-9);
}

TEST(KeyFrameTemplateTest, RecoversARotationAndAShift) {
  SubsampleSetting setting(false);
  const double angle = 5 * M_PI / 180;
  const KeyFrameTemplate frame(render(48, 36, 0, 0, 0), 2.8284);
  // The keyframe sees the pattern through a 5 degree turn and a 1 pixel x shift; aligning the
  // unrotated frame against it should recover exactly those values.
  const KeyFrameTemplate keyframe(render(48, 36, angle, 1.0, 0.0), 2.8284);
  TooN::Matrix<2> r = TooN::Identity;
  TooN::Vector<2> shift = TooN::Zeros;
  const double error = frame.align(keyframe, r, shift);
  EXPECT_LT(error, 5.0);  // well below the default acceptance threshold of 30
  EXPECT_NEAR(std::atan2(r(1, 0), r(0, 0)), angle, 0.3 * M_PI / 180);
  // The determinant checks that the composed small turns stayed a pure rotation, with no scale.
  EXPECT_NEAR(r(0, 0) * r(1, 1) - r(0, 1) * r(1, 0), 1, 1e-9);
  EXPECT_NEAR(shift[0], 1.0, 0.15);
  EXPECT_NEAR(shift[1], 0.0, 0.15);
}

TEST(KeyFrameTemplateTest, RefusesTemplatesOfAnotherSize) {
  SubsampleSetting setting(false);
  const KeyFrameTemplate small(render(40, 30, 0, 0, 0), 2.8284);
  const KeyFrameTemplate large(render(48, 36, 0, 0, 0), 2.8284);
  TooN::Matrix<2> r = TooN::Identity;
  TooN::Vector<2> shift = TooN::Zeros;
  // The size check comes before any pixel is read, so both comparison paths throw.
  EXPECT_THROW(small.ssd(large), std::invalid_argument);
  EXPECT_THROW(large.align(small, r, shift), std::invalid_argument);
}

TEST(WarpDoubleImageTest, SamplesBilinearlyAndMarksSamplesOutside) {
  std::vector<double> pixels(4 * 3);
  for (int i = 0; i < 12; ++i) pixels[i] = i;  // value = x + 4 y
  const vision::ImageSlice<const double> source(pixels.data(), 4, 3);
  std::vector<double> out(3 * 2);
  const vision::ImageSlice<double> view(out.data(), 3, 2);
  const double shift_only[4] = {1, 0, 0, 1};
  // Samples at (0.5 + i, 0.25 + j), all left of column width - 1 and above row height - 1.
  EXPECT_EQ(vision::warp_double_image(source, 0.5, 0.25, view, 0, 0, shift_only), 0);
  // out[0] is the sample at (0.5, 0.25): 0.5 + 4 * 0.25 = 1.5.
  EXPECT_DOUBLE_EQ(out[0], 0.5 + 4 * 0.25);
  // out[5] is pixel (2, 1), sampled at (2.5, 1.25).
  EXPECT_DOUBLE_EQ(out[5], 2.5 + 4 * 1.25);
  // One step further right: the last column samples x = 3.5, outside.
  EXPECT_EQ(vision::warp_double_image(source, 1.5, 0.25, view, 0, 0, shift_only), 2);
  EXPECT_DOUBLE_EQ(out[1], 2.5 + 4 * 0.25);
  EXPECT_LT(out[2], -1000);
  EXPECT_LT(out[5], -1000);
}

}  // namespace
}  // namespace slam
