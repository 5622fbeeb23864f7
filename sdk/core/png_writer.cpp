#include "sdk/core/png_writer.h"

#include <png.h>

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <vector>

#include "sdk/core/file_util.h"

namespace vision {
namespace {

struct EncodeJob {
  std::string out;
  char message[200];
};

void on_error(png_structp png, png_const_charp message) {
  auto* job = static_cast<EncodeJob*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "%s", message);
  png_longjmp(png, 1);
}

void on_write(png_structp png, png_bytep data, png_size_t length) {
  static_cast<EncodeJob*>(png_get_io_ptr(png))->out.append(reinterpret_cast<char*>(data), length);
}

void on_flush(png_structp) {}

// Everything that may jump back sits here, with no objects that need destroying.
bool encode(png_structp png, png_infop info, EncodeJob* job, int width, int height,
            int colour_type, int compression_level, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, job, on_write, on_flush);
  png_set_compression_level(png, compression_level);
  // Only the Up filter: a reader undoes it with one add per byte, so frames decode in about
  // half the time of the adaptive choice, for a few percent more bytes.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

int colour_type_of(int channels) {
  switch (channels) {
    case 1: return PNG_COLOR_TYPE_GRAY;
    case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3: return PNG_COLOR_TYPE_RGB;
    case 4: return PNG_COLOR_TYPE_RGBA;
    default: throw std::invalid_argument("encode_png: channels must be 1 to 4");
  }
}

}  // namespace

std::string encode_png(const unsigned char* pixels, int width, int height, int channels,
                       int stride_bytes, int compression_level) {
  const int colour_type = colour_type_of(channels);
  if (width <= 0 || height <= 0 || pixels == nullptr) {
    throw std::invalid_argument("encode_png: empty picture");
  }
  if (static_cast<long long>(stride_bytes) < static_cast<long long>(width) * channels) {
    throw std::invalid_argument("encode_png: stride shorter than a row");
  }
  if (compression_level < 0 || compression_level > 9) {
    throw std::invalid_argument("encode_png: compression level outside 0 to 9");
  }
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    rows[y] = const_cast<png_bytep>(pixels) + static_cast<std::ptrdiff_t>(y) * stride_bytes;
  }
  EncodeJob job{{}, "unknown error"};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, on_error, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw std::runtime_error("encode_png: cannot create the encoder");
  }
  const bool ok = encode(png, info, &job, width, height, colour_type, compression_level,
                         rows.data());
  png_destroy_write_struct(&png, &info);
  if (!ok) throw std::runtime_error(std::string("encode_png: ") + job.message);
  return std::move(job.out);
}

void write_png_file(const std::string& path, const unsigned char* pixels, int width, int height,
                    int channels, int stride_bytes, int compression_level) {
  const std::string bytes =
      encode_png(pixels, width, height, channels, stride_bytes, compression_level);
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      !util::write_file(path, bytes.data(), static_cast<int>(bytes.size()))) {
    throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace vision
