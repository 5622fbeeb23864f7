/*
 * Turns PNG resources into premultiplied RGBA buffers and resamples such buffers with
 * stb_image_resize. Loading resolves the name through the resources folder, first as given and
 * then with ".png" added when it has no extension. It then decodes the file and expands one to
 * four channels into four premultiplied bytes a pixel. Any failure along the way, including a
 * decoder exception, yields false before the outputs are written. Resizing checks every size
 * against kMaxResizeSide and picks a filter per axis, by whether that axis shrinks or grows.
 */
#include "platform/shell_image.h"

#include <stb_image_resize.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "platform/app_paths.h"
#include "sdk/core/file_util.h"
#include "sdk/core/png_codec.h"

namespace platform {
namespace {

// Rounds to the nearest level: colour 100 at alpha 51 gives (5100 + 127) / 255 = 20. The largest
// sum, 255 * 255 + 127, fits easily in int.
unsigned char premultiplied(unsigned char colour, unsigned char alpha) {
  return static_cast<unsigned char>((colour * alpha + 127) / 255);
}

// 8-bit grey, grey and alpha, RGB or RGBA samples as premultiplied RGBA in a malloc buffer.
unsigned char* to_premultiplied_rgba(const unsigned char* samples, int width, int height,
                                     int channels) {
  // The pixel count and byte offsets are computed in size_t, so large images do not overflow int
  // arithmetic.
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  auto* rgba = static_cast<unsigned char*>(std::malloc(count * 4));
  if (!rgba) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* in = samples + i * static_cast<size_t>(channels);
    unsigned char* out = rgba + i * 4;
    const bool colour = channels >= 3;
    // Alpha comes from the second sample of grey-alpha and the fourth of RGBA; the other layouts
    // are opaque. Grey is copied into all three colours.
    const unsigned char alpha = channels == 2 ? in[1] : channels == 4 ? in[3] : 255;
    out[0] = premultiplied(in[0], alpha);
    out[1] = premultiplied(colour ? in[1] : in[0], alpha);
    out[2] = premultiplied(colour ? in[2] : in[0], alpha);
    out[3] = alpha;
  }
  return rgba;
}

// A dot counts only when no slash follows it, so "dir.d/file" has no extension.
bool has_extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && name.find('/', dot) == std::string::npos;
}

// An empty path from resource_path means the name cannot be served. The exact name is tried before
// the ".png" form.
std::string find_image(const std::string& name) {
  std::string path = resource_path(name);
  if (path.empty()) return "";
  if (util::file_exists(path)) return path;
  if (!has_extension(name)) {
    path += ".png";
    if (util::file_exists(path)) return path;
  }
  return "";
}

bool valid_side(int side) {
  return side > 0 && side <= kMaxResizeSide;
}

}  // namespace

bool shell_load_image_rgba(const std::string& name, unsigned char*& pixels, int& width,
                           int& height) {
  const std::string path = find_image(name);
  if (path.empty()) return false;
  int image_width = 0;
  int image_height = 0;
  int channels = 0;
  std::shared_ptr<unsigned char[]> samples;
  try {
    samples = vision::read_png_file(path, image_width, image_height, channels);
  } catch (const std::exception&) {
    return false;  // an unreadable image is as good as a missing one to the texture loaders
  }
  // to_premultiplied_rgba only handles one to four channels and positive sizes, so anything else
  // is refused here.
  if (!samples || image_width <= 0 || image_height <= 0 || channels < 1 || channels > 4) {
    return false;
  }
  unsigned char* rgba = to_premultiplied_rgba(samples.get(), image_width, image_height, channels);
  if (!rgba) return false;
  // The outputs are assigned only after every step has succeeded, so a failure leaves them as the
  // caller set them.
  pixels = rgba;
  width = image_width;
  height = image_height;
  return true;
}

unsigned char* shell_resize_rgba(const unsigned char* pixels, int width, int height, int new_width,
                                 int new_height) {
  if (!pixels || !valid_side(width) || !valid_side(height) || !valid_side(new_width) ||
      !valid_side(new_height)) {
    return nullptr;
  }
  // The sizes are already capped, so 16384 * 16384 * 4 bytes is the largest request.
  const size_t bytes = static_cast<size_t>(new_width) * static_cast<size_t>(new_height) * 4;
  auto* resized = static_cast<unsigned char*>(std::malloc(bytes));
  if (!resized) return nullptr;
  // A box filter gives the exact area average when shrinking; the triangle filter is bilinear
  // sampling between pixel centres when growing. Colours are already premultiplied.
  const stbir_filter horizontal = new_width < width ? STBIR_FILTER_BOX : STBIR_FILTER_TRIANGLE;
  const stbir_filter vertical = new_height < height ? STBIR_FILTER_BOX : STBIR_FILTER_TRIANGLE;
  // Strides are packed rows of width * 4 bytes; channel 3 is alpha. The premultiplied flag stops
  // the library from weighting the colours by alpha a second time, and the linear colour space
  // means no sRGB conversion.
  const int ok =
      stbir_resize(pixels, width, height, width * 4, resized, new_width, new_height, new_width * 4,
                   STBIR_TYPE_UINT8, 4, 3, STBIR_FLAG_ALPHA_PREMULTIPLIED, STBIR_EDGE_CLAMP,
                   STBIR_EDGE_CLAMP, horizontal, vertical, STBIR_COLORSPACE_LINEAR, nullptr);
  // On failure the output buffer is freed here, because the caller receives only null.
  if (!ok) {
    std::free(resized);
    return nullptr;
  }
  return resized;
}

}  // namespace platform
