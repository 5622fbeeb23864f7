/*
 * Encodes 8-bit pixel rows to PNG in memory, or into a file. encode_png checks its arguments,
 * builds one row pointer per stride step and passes them to encode. encode runs every libpng call
 * under a single setjmp against a PngMemorySink, and a jump there becomes a runtime_error carrying
 * the sink's message. write_png_file encodes first, so a failed encoding writes nothing.
 */
#include "sdk/core/png_writer.h"

#include <limits>
#include <stdexcept>
#include <vector>

#include "sdk/core/file_util.h"
#include "sdk/core/png_memory_sink.h"

namespace vision {
namespace {

// Everything that may jump back sits here, with no objects that need destroying.
bool encode(png_structp png, png_infop info, int width, int height, int colour_type,
            int compression_level, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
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
  // Called first, so a bad channel count is reported before any other check.
  const int colour_type = colour_type_of(channels);
  if (width <= 0 || height <= 0 || pixels == nullptr) {
    throw std::invalid_argument("encode_png: empty picture");
  }
  // Widened so width * channels cannot overflow int; e.g. 4 RGB pixels need a stride of at least
  // 12.
  if (static_cast<long long>(stride_bytes) < static_cast<long long>(width) * channels) {
    throw std::invalid_argument("encode_png: stride shorter than a row");
  }
  if (compression_level < 0 || compression_level > 9) {
    throw std::invalid_argument("encode_png: compression level outside 0 to 9");
  }
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    // The offset is computed in ptrdiff_t so y * stride cannot overflow int; the const_cast is
    // there because png_write_image takes non-const row pointers.
    rows[y] = const_cast<png_bytep>(pixels) + static_cast<std::ptrdiff_t>(y) * stride_bytes;
  }
  PngMemorySink sink("encode_png");
  if (!encode(sink.png(), sink.info(), width, height, colour_type, compression_level,
              rows.data())) {
    throw std::runtime_error(std::string("encode_png: ") + sink.message());
  }
  // The bytes are moved out before the sink's destructor frees the libpng structs.
  return std::move(sink.output());
}

void write_png_file(const std::string& path, const unsigned char* pixels, int width, int height,
                    int channels, int stride_bytes, int compression_level) {
  const std::string bytes =
      encode_png(pixels, width, height, channels, stride_bytes, compression_level);
  // util::write_file takes an int length, so a larger output is refused before the call.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      !util::write_file(path, bytes.data(), static_cast<int>(bytes.size()))) {
    throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace vision
