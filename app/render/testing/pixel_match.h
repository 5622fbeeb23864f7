// Test support for read-back checks: a pixel's colour compared with an expected one within a
// tolerance, and the colour as text for failure messages.
#pragma once

#include <array>
#include <string>

namespace gl::testing {

using Pixel = std::array<int, 4>;

// Red, green and blue each within tolerance; alpha is not compared.
bool pixel_near(const Pixel& got, const Pixel& want, int tolerance = 2);
std::string pixel_text(const Pixel& p);

}  // namespace gl::testing
