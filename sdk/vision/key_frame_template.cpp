/*
 * Builds small, blurred, zero-mean frame templates and aligns two of them with a rotation, a shift
 * and a brightness offset. The constructor does all the work, including the gradients, so that
 * align and ssd only read. align repeatedly warps this template through the current estimate with
 * warp_double_image. It then forms Gauss-Newton normal equations against the other template's
 * pixels and gradients, solves them by Cholesky and applies the step to the caller's rotation and
 * translation. Samples that fall off the source come back as kOutsideSample, and align skips every
 * pixel whose neighbours include one.
 */
#include "sdk/vision/key_frame_template.h"

#include <TooN/Cholesky.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "sdk/core/config_store.h"
#include "sdk/core/pixel_conversions.h"

namespace vision {

int warp_double_image(const ImageSlice<const double>& source, double px, double py,
                      const ImageSlice<double>& out, double cx, double cy, const double m[4]) {
  const int w = source.width, h = source.height;
  // The bound is width - 1, not width, because bilinear reads column ix + 1 and row iy + 1; for
  // example, sx = 3.5 in a 4-wide source is refused.
  const auto inside = [w, h](double sx, double sy) {
    return sx >= 0 && sy >= 0 && sx < w - 1 && sy < h - 1;
  };
  const auto bilinear = [&source](double sx, double sy) {
    // Truncation equals floor here only because samples reach this lambda when sx, sy >= 0 (the
    // all-inside test or inside() has passed).
    const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
    const double fx = sx - ix, fy = sy - iy;
    const double* row = source.row(iy) + ix;
    const double* next = row + source.stride;
    return (1 - fy) * ((1 - fx) * row[0] + fx * row[1]) + fy * ((1 - fx) * next[0] + fx * next[1]);
  };

  // The map is affine, so the four extreme corners bound every sample; a non-finite corner
  // fails the test and sends the warp down the checked path.
  bool all_inside = true;
  for (int corner = 0; corner < 4; ++corner) {
    // Bit 1 of corner picks the last row and bit 0 the last column, so the four values cover the
    // rectangle's four corners.
    const double dj = ((corner & 2) ? out.height - 1 : 0) - cy;
    const double di = ((corner & 1) ? out.width - 1 : 0) - cx;
    all_inside = all_inside && inside(px + m[0] * di + m[1] * dj, py + m[2] * di + m[3] * dj);
  }
  int outside = 0;
  for (int j = 0; j < out.height; ++j) {
    const double dj = j - cy;
    const double row_x = px + m[1] * dj, row_y = py + m[3] * dj;
    double* o = out.row(j);
    for (int i = 0; i < out.width; ++i) {
      const double di = i - cx;
      const double sx = row_x + m[0] * di, sy = row_y + m[2] * di;
      // When all four corners are inside, the per-sample test is skipped; otherwise each sample is
      // checked on its own.
      if (all_inside || inside(sx, sy)) {
        o[i] = bilinear(sx, sy);
      } else {
        o[i] = kOutsideSample;
        ++outside;
      }
    }
  }
  return outside;
}

}  // namespace vision

namespace slam {

namespace {

constexpr int kAlignIterations = 10;
// Samples below this were outside the warped template.
constexpr double kOutsideLimit = -1000;

}  // namespace

// Held through a shared_ptr to const by KeyFrameTemplate, so copies of a template share one buffer
// and none can change it.
struct KeyFrameTemplate::Impl {
  int width = 0;
  int height = 0;
  int source_scale = 1;
  std::vector<double> pixels;              // zero mean, rows packed
  std::vector<TooN::Vector<2>> gradients;  // one per pixel, (0, 0) on the border

  double at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

KeyFrameTemplate::KeyFrameTemplate(const vision::ImageSlice<const unsigned char>& image,
                                   double sigma) {
  auto impl = std::make_shared<Impl>();
  vision::Image<unsigned char> half;
  vision::ImageSlice<const unsigned char> used = image;
  if (vision::global_config.get_bool("slam.relocalizer.template_subsample", true)) {
    // Integer halving rounds down; for example, a 41 x 31 image gives a 20 x 15 template.
    half.resize(image.width / 2, image.height / 2);
    vision::half_sample(image, half);
    used = half;
    impl->source_scale = 2;
  }
  impl->width = used.width;
  impl->height = used.height;
  impl->pixels.assign(used.pixel_count(), 0.0);
  // An empty image skips the blur and the mean, which would otherwise divide 0 by 0.
  if (!impl->pixels.empty()) {
    vision::gaussian_blur(used, impl->pixels.data(), sigma);
    double sum = 0;
    for (double p : impl->pixels) sum += p;
    const double mean = sum / static_cast<double>(impl->pixels.size());
    for (double& p : impl->pixels) p -= mean;
  }
  // Built here rather than on first use: key frames share their templates between the
  // frame thread and the mapper's threads, and a lazily written buffer would be a race.
  impl->gradients.assign(impl->pixels.size(), TooN::makeVector(0.0, 0.0));
  // Interior pixels only: a central difference needs both neighbours, so the one-pixel border
  // keeps its (0, 0).
  for (int y = 1; y + 1 < impl->height; ++y) {
    for (int x = 1; x + 1 < impl->width; ++x) {
      impl->gradients[static_cast<std::size_t>(y) * impl->width + x] =
          TooN::makeVector((impl->at(x + 1, y) - impl->at(x - 1, y)) / 2,
                           (impl->at(x, y + 1) - impl->at(x, y - 1)) / 2);
    }
  }
  impl_ = impl;
}

double KeyFrameTemplate::ssd(const KeyFrameTemplate& other) const {
  if (other.width() != width() || other.height() != height()) {
    throw std::invalid_argument("KeyFrameTemplate: templates of different sizes");
  }
  double sum = 0;
  const std::vector<double>& a = impl_->pixels;
  const std::vector<double>& b = other.impl_->pixels;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum;
}

double KeyFrameTemplate::align(const KeyFrameTemplate& other, TooN::Matrix<2>& rotation,
                               TooN::Vector<2>& translation) const {
  if (other.width() != width() || other.height() != height()) {
    throw std::invalid_argument("KeyFrameTemplate: templates of different sizes");
  }
  const Impl& a = *impl_;
  const Impl& b = *other.impl_;
  const int w = a.width, h = a.height;
  // The centre is computed with integer division before conversion, so a width of 41 gives cx =
  // 20, not 20.5, matching render() in the tests.
  const double cx = w / 2, cy = h / 2;
  const vision::ImageSlice<const double> source(a.pixels.data(), w, h);
  std::vector<double> scratch(a.pixels.size());
  const vision::ImageSlice<double> warped(scratch.data(), w, h);
  const auto s = [&](int x, int y) { return scratch[static_cast<std::size_t>(y) * w + x]; };

  double brightness = 0;
  double error = std::numeric_limits<double>::quiet_NaN();
  for (int iteration = 0; iteration < kAlignIterations; ++iteration) {
    // scratch(x) = A(R (x - c) + c + t)
    const TooN::Vector<2> c = TooN::makeVector(cx, cy);
    const TooN::Vector<2> p = c + translation - rotation * c;
    const double m[4] = {rotation(0, 0), rotation(0, 1), rotation(1, 0), rotation(1, 1)};
    // The centre is already folded into p, so the warp is called with c = 0: p + R (i, j) = R ((i,
    // j) - c) + c + t.
    vision::warp_double_image(source, p[0], p[1], warped, 0, 0, m);

    TooN::Matrix<4> normal = TooN::Zeros;
    TooN::Vector<4> rhs = TooN::Zeros;
    double sum = 0;
    int count = 0;
    for (int j = 1; j + 1 < h; ++j) {
      for (int i = 1; i + 1 < w; ++i) {
        const double right = s(i + 1, j), left = s(i - 1, j), down = s(i, j + 1), up = s(i, j - 1);
        // The centre sample is not tested: it lies between the four neighbours, and the warp is
        // affine, so it is inside whenever they are.
        if (right < kOutsideLimit || left < kOutsideLimit || down < kOutsideLimit ||
            up < kOutsideLimit) {
          continue;
        }
        const double sx = (right - left) / 2, sy = (down - up) / 2;
        if (std::isnan(sx) || std::isnan(sy)) continue;
        // The residual compares the warped sample of this template against the unwarped other
        // template at the same pixel, plus the running brightness offset.
        const double e = s(i, j) - b.at(i, j) + brightness;
        if (std::isnan(e)) continue;
        // The mean of both templates' gradients converges from further away than either.
        const TooN::Vector<2>& g = b.gradients[static_cast<std::size_t>(j) * w + i];
        const double gx = (sx + g[0]) / 2, gy = (sy + g[1]) / 2;
        // This is the derivative of the warped sample with respect to a small rotation angle about
        // the centre: the gradient dotted with the perpendicular of (i - cx, j - cy).
        const double jr = gy * (i - cx) - gx * (j - cy);
        const TooN::Vector<4> jacobian = TooN::makeVector(gx, gy, jr, 1.0);
        normal += jacobian.as_col() * jacobian.as_row();
        rhs += e * jacobian;
        sum += e * e;
        ++count;
      }
    }
    // When the previous step turned non-finite, every sample of the next warp fails inside(),
    // nothing is counted, and NaN is returned.
    if (count == 0) return std::numeric_limits<double>::quiet_NaN();
    error = sum / count;
    // Every pixel adds a rank-one outer product, so the 4 x 4 normal matrix is positive
    // semidefinite, which is what Cholesky requires.
    const TooN::Cholesky<4> cholesky(normal);
    const TooN::Vector<4> d = cholesky.backsub(rhs);
    // The step d was found in the warped frame, so its shift part is rotated by the current R
    // before it is subtracted from t.
    translation -= rotation * d.slice<0, 2>();
    const double angle = -d[2];
    TooN::Matrix<2> turn;
    turn[0] = TooN::makeVector(std::cos(angle), -std::sin(angle));
    turn[1] = TooN::makeVector(std::sin(angle), std::cos(angle));
    rotation = rotation * turn;
    // The solved increment is subtracted, like the shift and the angle above, because e was
    // defined as warped minus other.
    brightness -= d[3];
  }
  return error;
}

int KeyFrameTemplate::width() const {
  return impl_->width;
}
int KeyFrameTemplate::height() const {
  return impl_->height;
}
int KeyFrameTemplate::source_scale() const {
  return impl_->source_scale;
}
const std::vector<double>& KeyFrameTemplate::pixels() const {
  return impl_->pixels;
}
const std::vector<TooN::Vector<2>>& KeyFrameTemplate::gradients() const {
  return impl_->gradients;
}

// Counts the element sizes of the two buffers and leaves out the Impl object and the vectors'
// spare capacity.
std::size_t KeyFrameTemplate::memory_size() const {
  return impl_->pixels.size() * sizeof(double) + impl_->gradients.size() * sizeof(TooN::Vector<2>);
}

}  // namespace slam
