// Test support for the screenshot writers: JPEG files decoded by an independent decoder into
// RGB pixels, and colour comparisons within JPEG loss.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace render_testing {

struct JpegPicture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;  // rows top first, 3 bytes a pixel

  std::array<int, 3> at(int x, int y) const;
};

// The picture in the file; fails the test (and returns an empty picture) when the file is
// missing or not a JPEG.
JpegPicture read_jpeg_picture(const std::string& path);

// True when every channel of a is within tolerance of b.
bool near_colour(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance = 24);

}  // namespace render_testing
