/*
 * Produces PNG bytes in memory for test fixtures: write_png points libpng at each row of a
 * PngPicture and runs the write steps inside a setjmp guard, with the sink supplying libpng's
 * structures, error message and output. with_header_size rewrites the IHDR width and height of
 * finished bytes and recomputes its CRC.
 */
#include "sdk/core/testing/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <stdexcept>

#include "sdk/core/png_memory_sink.h"

namespace vision {
namespace fixtures {
namespace {

unsigned read_be16(const std::vector<unsigned char>& v, std::size_t i) {
  // Reads a big-endian 16-bit value, or 0 past the end: a two-byte grey entry gives green and blue
  // 0.
  return i + 1 < v.size() ? v[i] << 8 | v[i + 1] : 0;
}

// Everything that may jump back sits here, with no objects that need destroying.
bool write(png_structp png, png_infop info, const PngPicture& p, png_bytepp rows) {
  // libpng reports errors by jumping back here, so a failure in any step below returns false.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, p.width, p.height, p.bit_depth, p.colour_type,
               p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256];
  // Three bytes per entry; a trailing partial entry is dropped.
  const int entries = static_cast<int>(p.palette.size() / 3);
  for (int i = 0; i < entries && i < 256; ++i) {
    palette[i] = {p.palette[3 * i], p.palette[3 * i + 1], p.palette[3 * i + 2]};
  }
  if (entries > 0) png_set_PLTE(png, info, palette, entries);
  if (!p.transparency.empty()) {
    if (p.colour_type == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, p.transparency.data(), static_cast<int>(p.transparency.size()),
                   nullptr);
    } else {
      png_color_16 colour{};
      colour.gray = static_cast<png_uint_16>(read_be16(p.transparency, 0));
      colour.red = colour.gray;
      colour.green = static_cast<png_uint_16>(read_be16(p.transparency, 2));
      colour.blue = static_cast<png_uint_16>(read_be16(p.transparency, 4));
      png_set_tRNS(png, info, nullptr, 0, &colour);
    }
  }
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

}  // namespace

std::string write_png(const PngPicture& picture) {
  PngMemorySink sink("write_png");
  const std::size_t row_bytes =
      picture.height > 0 ? picture.rows.size() / static_cast<std::size_t>(picture.height) : 0;
  std::vector<png_bytep> rows(picture.height);
  for (int y = 0; y < picture.height; ++y) {
    rows[y] = const_cast<png_bytep>(picture.rows.data()) + y * row_bytes;
  }
  if (!write(sink.png(), sink.info(), picture, rows.data())) {
    throw std::runtime_error(std::string("write_png: ") + sink.message());
  }
  return sink.output();
}

std::string with_header_size(std::string png, unsigned width, unsigned height) {
  // Signature (8), IHDR length and type (8), then width and height; the CRC follows the
  // 13 data bytes and covers type and data.
  if (png.size() < 33) throw std::invalid_argument("with_header_size: not a PNG");
  auto put32 = [&png](std::size_t at, unsigned long v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
  };
  put32(16, width);
  put32(20, height);
  // The CRC covers the 4 type bytes and the 13 data bytes starting at 12, and sits right after
  // them at 29.
  put32(29, crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
  return png;
}

}  // namespace fixtures
}  // namespace vision
