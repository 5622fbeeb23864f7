// Writes small PNG files in memory for tests and fuzz seeds, in any colour type and bit depth
// libpng accepts, with an optional palette, transparency chunk and interlacing.
#pragma once

#include <string>
#include <vector>

namespace vision {
namespace fixtures {

struct PngPicture {
  int width = 0;
  int height = 0;
  int bit_depth = 8;
  int colour_type = 0;  // a PNG_COLOR_TYPE_* value
  // Rows as stored in the file: ceil(width x channels x bit_depth / 8) bytes each, samples
  // packed from the high bit, 16-bit samples big-endian.
  std::vector<unsigned char> rows;
  std::vector<unsigned char> palette;       // r, g, b per entry (palette images)
  std::vector<unsigned char> transparency;  // the tRNS chunk's entries, bytes as stored
  bool interlaced = false;
};

// The file's bytes; throws std::runtime_error when libpng refuses the picture.
std::string write_png(const PngPicture& picture);

// Bytes of a picture after patching the IHDR's width and height and mending its CRC,
// for headers that claim more than the data holds.
std::string with_header_size(std::string png, unsigned width, unsigned height);

}  // namespace fixtures
}  // namespace vision
