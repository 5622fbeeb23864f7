/*
 * Reference-counted GL textures. create rounds each side up to a power-of-two storage size, sets
 * filtering, wrap and mipmap generation, and allocates storage without pixels; sub_image later
 * uploads a rectangle into it. PNG loads decode through the vision codec, may flip rows, choose a
 * format from the channel count and upload at (0, 0), so the image occupies the storage's corner
 * at texel (0, 0). Every copy of a GLTexture shares one Impl, which deletes the GL name when the
 * last copy goes, and load_cached keeps a process-wide map from key to handle.
 */
#include "app/render/gl_texture.h"

#include <GLES/glext.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <stdexcept>
#include <vector>

#include "sdk/core/png_codec.h"

namespace gl {

// State shared by every copy of a handle; the last copy's release runs the destructor, which
// deletes the GL name unless it is 0.
struct GLTexture::Impl {
  GLint format = 0;
  GLuint name = 0;
  int width = 0;
  int height = 0;
  GLenum target = GL_TEXTURE_2D;

  ~Impl() {
    if (name) glDeleteTextures(1, &name);
  }
};

namespace {

// Largest side a texture may ask for: far above any GL ES 1.1 limit, and it keeps the power of
// two below from overflowing.
constexpr int kMaxTextureSide = 1 << 14;

struct Pixels {
  std::shared_ptr<unsigned char[]> data;
  int width = 0, height = 0, channels = 0;
};

// Picks the GL format from the channel count (1 channel is alpha or luminance by as_alpha) and
// uploads into a new power-of-two texture. Any other count gives an empty handle, and the path
// appears in the message only when from_file.
GLTexture texture_from_pixels(Pixels& px, bool as_alpha, bool flip, const std::string& path,
                              bool from_file) {
  if (flip)
    flip_rows(px.data.get(), static_cast<std::size_t>(px.width) * px.channels,
              static_cast<std::size_t>(px.height));
  GLenum format;
  switch (px.channels) {
    case 1:
      format = as_alpha ? GL_ALPHA : GL_LUMINANCE;
      break;
    case 2:
      format = GL_LUMINANCE_ALPHA;
      break;
    case 3:
      format = GL_RGB;
      break;
    case 4:
      format = GL_RGBA;
      break;
    default:
      std::cerr << (from_file ? "Too many PNG channels: " + path : "Too many PNG channels.")
                << "\n";
      return {};
  }
  // Repeat wrap, mipmapped minification and generated mipmaps at the power-of-two storage size, so
  // a 300 x 200 image fills the corner of a 512 x 256 texture.
  GLTexture t = GLTexture::create(format, px.width, px.height, GL_REPEAT, GL_NEAREST_MIPMAP_LINEAR,
                                  GL_LINEAR, true, false, GL_UNSIGNED_BYTE, GL_TEXTURE_2D);
  // Rows are width times channels bytes with no padding. With the default alignment of 4, a
  // 3-pixel RGB row of 9 bytes would be read at a 12-byte step. This setting stays in effect after
  // the call.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  t.sub_image(px.data.get(), px.width, px.height, GL_UNSIGNED_BYTE, 0, 0, t.format());
  return t;
}

}  // namespace

// Doubles from 2 until n is reached or the cap is hit: 300 goes 2, 4, ... 256, 512 and gives 512,
// while 1, 0 and any negative n give 2.
int texture_storage_size(int n) {
  int size = 2;
  while (size < n && size < kMaxTextureSide) size *= 2;
  return size;
}

GLTexture GLTexture::create(GLenum format, int width, int height, GLint wrap, GLint min_filter,
                            GLint mag_filter, bool mipmaps, bool anisotropic, GLenum type,
                            GLenum target, GLint internal_format) {
  // Checked before glGenTextures, so a throw leaves no GL name behind.
  if (width <= 0 || height <= 0 || width > kMaxTextureSide || height > kMaxTextureSide)
    throw std::invalid_argument("texture size out of range");
  // GL ES 1.1 requires the internal format to match the format, hence this default.
  if (internal_format == -1) internal_format = static_cast<GLint>(format);
  GLTexture t;
  t.impl_ = std::make_shared<Impl>();
  Impl& m = *t.impl_;
  m.format = static_cast<GLint>(format);
  m.target = target;
  glGenTextures(1, &m.name);
  // The stored sizes are the storage sizes, so width() reports 512 for a requested 300.
  m.width = texture_storage_size(width);
  m.height = texture_storage_size(height);
  glBindTexture(target, m.name);
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, min_filter);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, mag_filter);
  glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
  glTexParameteri(target, GL_GENERATE_MIPMAP, mipmaps ? GL_TRUE : GL_FALSE);
  if (anisotropic) {
    GLfloat most = 1;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, most);
  }
  // Allocates storage only; the contents stay undefined until sub_image uploads into them.
  glTexImage2D(target, 0, internal_format, m.width, m.height, 0, format, type, nullptr);
  return t;
}

void GLTexture::sub_image(const void* pixels, int width, int height, GLenum type, int x, int y,
                          GLint format) {
  if (!impl_) return;
  glBindTexture(impl_->target, impl_->name);
  glTexSubImage2D(impl_->target, 0, x, y, width, height,
                  static_cast<GLenum>(format == -1 ? impl_->format : format), type, pixels);
}

bool GLTexture::valid() const {
  return impl_ != nullptr;
}

void GLTexture::bind() const {
  if (impl_) glBindTexture(impl_->target, impl_->name);
}

int GLTexture::width() const {
  return impl_ ? impl_->width : 0;
}
int GLTexture::height() const {
  return impl_ ? impl_->height : 0;
}
GLuint GLTexture::name() const {
  return impl_ ? impl_->name : 0;
}
GLenum GLTexture::format() const {
  return impl_ ? static_cast<GLenum>(impl_->format) : 0;
}

// Decoder exceptions are caught and printed. A null result, from an exception or otherwise, then
// gives the FAILED line and an empty handle.
GLTexture GLTexture::load_png_file(const std::string& path, bool as_alpha, bool flip) {
  Pixels px;
  try {
    px.data = vision::read_png_file(path, px.width, px.height, px.channels);
  } catch (const std::exception&) {
    std::cerr << "Error reading " << path << "\n";
  }
  if (!px.data) {
    std::cerr << "Loading texture " << path << " - FAILED\n";
    return {};
  }
  return texture_from_pixels(px, as_alpha, flip, path, true);
}

GLTexture GLTexture::from_png_data(const std::string& bytes, bool as_alpha) {
  Pixels px;
  try {
    px.data = vision::read_png_buffer(bytes, px.width, px.height, px.channels);
  } catch (const std::exception&) {
    std::cerr << "Error reading texture from buffer.\n";
  }
  if (!px.data) {
    std::cerr << "Loading texture from buffer - FAILED\n";
    return {};
  }
  return texture_from_pixels(px, as_alpha, true, std::string(), false);
}

// An alpha load's key carries a suffix, so one file yields separate alpha and plain textures.
// Empty handles from failed loads are stored too, so a missing file is tried and reported once.
// Stored textures live until the map is destroyed at exit.
GLTexture GLTexture::load_cached(const std::string& name, bool as_alpha) {
  if (name.empty()) return {};
  static std::map<std::string, GLTexture> cache;
  const std::string key = as_alpha ? name + "_as_alpha__" : name;
  const auto found = cache.find(key);
  if (found != cache.end()) return found->second;
  GLTexture t = load_png_file(name, as_alpha, true);
  cache.emplace(key, t);
  return t;
}

// Swaps row i with row rows-1-i for the first half through a one-row buffer. With 3 rows, rows 0
// and 2 swap and row 1 stays. Null pixels or fewer than 2 rows do nothing.
void flip_rows(unsigned char* pixels, std::size_t row_bytes, std::size_t rows) {
  if (!pixels || rows < 2) return;
  std::vector<unsigned char> scratch(row_bytes);
  for (std::size_t i = 0; i < rows / 2; ++i) {
    unsigned char* a = pixels + i * row_bytes;
    unsigned char* b = pixels + (rows - 1 - i) * row_bytes;
    std::copy(a, a + row_bytes, scratch.data());
    std::copy(b, b + row_bytes, a);
    std::copy(scratch.begin(), scratch.end(), b);
  }
}

}  // namespace gl
