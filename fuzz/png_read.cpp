// PNG reading of arbitrary bytes, seeded with pictures of every colour type.
#include <png.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sdk/core/png_codec.h"
#include "sdk/core/testing/png_writer.h"

namespace {

// Builds a small PNG through the test writer from a flat block of varying pixel bytes; palette,
// transparency and interlacing are passed through as given, so each seed shows the reader a
// different chunk layout.
std::vector<unsigned char> seed(int width, int height, int depth, int type,
                                std::vector<unsigned char> palette = {},
                                std::vector<unsigned char> transparency = {},
                                bool interlaced = false) {
  vision::fixtures::PngPicture p;
  p.width = width;
  p.height = height;
  p.bit_depth = depth;
  p.colour_type = type;
  p.palette = std::move(palette);
  p.transparency = std::move(transparency);
  p.interlaced = interlaced;
  // Samples per pixel indexed by PNG colour type (0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6
  // RGBA); the zeros sit at the unused types 1 and 5.
  const int channels[] = {1, 0, 3, 1, 2, 0, 4};
  // Bits per row rounded up to whole bytes: 13 one-bit grey pixels need (13 + 7) / 8 = 2 bytes,
  // and 4 sixteen-bit RGB pixels need (192 + 7) / 8 = 24.
  const std::size_t row_bytes = (std::size_t(width) * channels[type] * depth + 7) / 8;
  for (std::size_t i = 0; i < row_bytes * height; ++i) {
    // Palette pixels are reduced to 0 or 1, so every index falls inside the two-entry palette of
    // the palette seed.
    p.rows.push_back(static_cast<unsigned char>(i * 29 % 251 % (type == 3 ? 2 : 256)));
  }
  const std::string png = vision::fixtures::write_png(p);
  return std::vector<unsigned char>(png.begin(), png.end());
}

}  // namespace

VEXEL_FUZZ_SEEDS(dir) {
  fuzz::write_seed(dir, "grey8", seed(7, 5, 8, PNG_COLOR_TYPE_GRAY));
  fuzz::write_seed(dir, "grey1", seed(13, 3, 1, PNG_COLOR_TYPE_GRAY));
  fuzz::write_seed(dir, "rgb16", seed(4, 4, 16, PNG_COLOR_TYPE_RGB));
  fuzz::write_seed(dir, "rgba8_interlaced", seed(9, 9, 8, PNG_COLOR_TYPE_RGB_ALPHA, {}, {}, true));
  fuzz::write_seed(dir, "grey_alpha8", seed(3, 6, 8, PNG_COLOR_TYPE_GRAY_ALPHA));
  fuzz::write_seed(dir, "palette_trns",
                   seed(6, 2, 8, PNG_COLOR_TYPE_PALETTE, {0, 0, 0, 255, 128, 0}, {0, 200}));
  // A transparency chunk on an RGB picture holds one key colour as three 16-bit samples, hence six
  // bytes.
  fuzz::write_seed(dir, "rgb_key", seed(5, 5, 8, PNG_COLOR_TYPE_RGB, {}, {0, 1, 0, 2, 0, 3}));
}

// Any std::exception is an accepted refusal; anything else escaping, or a crash, ends the run as a
// finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int width = 0, height = 0, channels = 0;
  try {
    vision::read_png_buffer(std::string(reinterpret_cast<const char*>(data), size), width, height,
                            channels);
  } catch (const std::exception&) {
  }
  return 0;
}
