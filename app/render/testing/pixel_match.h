// Test support for read-back and layout checks: a pixel's colour compared with an expected one
// within a tolerance, and a view's frame compared with an expected rectangle, as assertion
// results that say what differs.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "app/render/qb_view.h"
#include "app/render/testing/gl_test_scene.h"

namespace gl::testing {

using Pixel = std::array<int, 4>;

// Red, green and blue each within tolerance; alpha is not compared.
bool pixel_near(const Pixel& got, const Pixel& want, int tolerance = 2);
std::string pixel_text(const Pixel& p);

// The read-back pixel (x, y) of the scene is near want.
::testing::AssertionResult pixel_at(const GlTestScene& scene, int x, int y, const Pixel& want);
// The view exists and its frame is exactly want.
::testing::AssertionResult frame_is(const QbView* view, const QbRect& want);

}  // namespace gl::testing
