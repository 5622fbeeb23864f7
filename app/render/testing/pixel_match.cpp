/*
 * Assertion helpers compare a read-back pixel, or a view's frame, with expected values and print
 * both on failure.
 */
#include "app/render/testing/pixel_match.h"

#include <cstdlib>

namespace gl::testing {

// got 100 against want 103 fails at tolerance 2 and passes at 3.
bool pixel_near(const Pixel& got, const Pixel& want, int tolerance) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(got[c] - want[c]) > tolerance) return false;
  }
  return true;
}

std::string pixel_text(const Pixel& p) {
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

::testing::AssertionResult pixel_at(const GlTestScene& scene, int x, int y, const Pixel& want) {
  const Pixel got = scene.pixel(x, y);
  // Uses the default tolerance of 2.
  if (pixel_near(got, want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "at (" << x << ", " << y << ") got " << pixel_text(got) << " want " << pixel_text(want);
}

::testing::AssertionResult frame_is(const QbView* view, const QbRect& want) {
  if (view == nullptr) return ::testing::AssertionFailure() << "no view";
  const QbRect& f = view->frame();
  // Exact equality on all four fields, with no tolerance.
  if (f.x == want.x && f.y == want.y && f.w == want.w && f.h == want.h) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << view->name() << " frame (" << f.x << ", " << f.y << ", " << f.w << ", " << f.h
         << ") want (" << want.x << ", " << want.y << ", " << want.w << ", " << want.h << ")";
}

}  // namespace gl::testing
