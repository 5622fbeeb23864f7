// Textures for the GL thread: a copyable, reference-counted handle on one GL texture (deleted
// when the last copy goes), loading from PNG files or bytes, and a process-wide cache of
// textures loaded by name. Storage sizes are powers of two (at least 2); an image loaded into
// one occupies its lower-left corner, bottom row first. GL thread only (the cache has no lock).
#pragma once

#include <GLES/gl.h>

#include <cstddef>
#include <memory>
#include <string>

namespace gl {

class GLTexture {
 public:
  GLTexture() = default;
  virtual ~GLTexture() = default;
  GLTexture(const GLTexture&) = default;
  GLTexture& operator=(const GLTexture&) = default;

  // A new texture with undefined contents; internal_format -1 means format.
  static GLTexture create(GLenum format, int width, int height, GLint wrap, GLint min_filter,
                          GLint mag_filter, bool mipmaps, bool anisotropic, GLenum type,
                          GLenum target, GLint internal_format = -1);
  // Cached by name (plus "_as_alpha__" for alpha): one load per key, failures included.
  static GLTexture load_cached(const std::string& name, bool as_alpha);
  // An empty handle when the file is not a PNG of 1 to 4 channels (reported on stderr).
  static GLTexture load_png_file(const std::string& path, bool as_alpha, bool flip);
  static GLTexture from_png_data(const std::string& bytes, bool as_alpha);

  // Uploads into the rectangle at (x, y); format -1 means the texture's own.
  virtual void sub_image(const void* pixels, int width, int height, GLenum type, int x, int y,
                         GLint format = -1);
  virtual bool valid() const;
  virtual void bind() const;
  virtual int width() const;
  virtual int height() const;

  GLuint name() const;
  GLenum format() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Reverses the order of rows in place.
void flip_rows(unsigned char* pixels, std::size_t row_bytes, std::size_t rows);

// The smallest power of two not below n, and at least 2.
int texture_storage_size(int n);

}  // namespace gl
