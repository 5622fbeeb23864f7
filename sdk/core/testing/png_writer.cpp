#include "sdk/core/testing/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <stdexcept>

namespace vision {
namespace fixtures {
namespace {

struct WriteJob {
  const PngPicture* picture;
  std::string out;
  char message[200];
};

void on_error(png_structp png, png_const_charp message) {
  auto* job = static_cast<WriteJob*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "%s", message);
  png_longjmp(png, 1);
}

void on_write(png_structp png, png_bytep data, png_size_t length) {
  static_cast<WriteJob*>(png_get_io_ptr(png))->out.append(reinterpret_cast<char*>(data), length);
}

void on_flush(png_structp) {}

unsigned read_be16(const std::vector<unsigned char>& v, std::size_t i) {
  return i + 1 < v.size() ? v[i] << 8 | v[i + 1] : 0;
}

// Everything that may jump back sits here, with no objects that need destroying.
bool write(png_structp png, png_infop info, WriteJob* job, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  const PngPicture& p = *job->picture;
  png_set_write_fn(png, job, on_write, on_flush);
  png_set_IHDR(png, info, p.width, p.height, p.bit_depth, p.colour_type,
               p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256];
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
  WriteJob job{&picture, {}, "unknown error"};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, on_error, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw std::runtime_error("write_png: cannot create the encoder");
  }
  const std::size_t row_bytes =
      picture.height > 0 ? picture.rows.size() / static_cast<std::size_t>(picture.height) : 0;
  std::vector<png_bytep> rows(picture.height);
  for (int y = 0; y < picture.height; ++y) {
    rows[y] = const_cast<png_bytep>(picture.rows.data()) + y * row_bytes;
  }
  const bool ok = write(png, info, &job, rows.data());
  png_destroy_write_struct(&png, &info);
  if (!ok) throw std::runtime_error(std::string("write_png: ") + job.message);
  return job.out;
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
  put32(29, crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
  return png;
}

}  // namespace fixtures
}  // namespace vision
