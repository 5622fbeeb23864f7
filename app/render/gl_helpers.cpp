/*
 * Creates GL textures and draws immediate-mode quads. load_png_texture gets RGBA bytes from an
 * image source, the shell by default, checks their size and passes them to create_texture.
 * create_texture chooses filtering, wrapping and mipmapping from the size and the npot extension.
 * The quad helpers set client vertex and texcoord pointers and draw a four-vertex fan, leaving the
 * given texture bound.
 */
#include "app/render/gl_helpers.h"

#include <GLES/glext.h>

#include <cstdlib>
#include <memory>

#include "platform/gl_context.h"
#include "platform/shell_image.h"

namespace gl {

namespace {

// Clears the lowest set bit: 64 & 63 is 0, while 48 & 47 is 32. Zero also passes.
bool power_of_two(int n) {
  return (n & (n - 1)) == 0;
}

}  // namespace

GLuint create_texture(const void* pixels, int width, int height, bool nearest, GLenum format) {
  const bool npot = has_extension("GL_OES_texture_npot");
  // Without the npot extension, a 480 x 360 texture clamps and gets no mipmaps, while a 64 x 64
  // one repeats.
  const bool repeatable = (power_of_two(width) && power_of_two(height)) || npot;
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  const GLint wrap = repeatable ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  // Mipmaps are generated only for linear filtering on a repeatable size; nearest textures keep
  // one level.
  glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, (!nearest && repeatable) ? GL_TRUE : GL_FALSE);
  // A BGRA upload is stored as RGBA internally; other formats use the same value for both.
  const GLint internal = format == GL_BGRA_EXT ? GL_RGBA : static_cast<GLint>(format);
  // Byte alignment lets rows whose length is not a multiple of four bytes, such as luminance or
  // RGB rows of odd width, be read unpadded.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Always byte pixels; packed formats have to respecify the image themselves.
  glTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
  return name;
}

void draw_textured_quad(GLuint texture, float x, float y, float w, float h, float u0, float v0,
                        float u1, float v1, float r, float g, float b, float a) {
  glBindTexture(GL_TEXTURE_2D, texture);
  const GLfloat vertices[] = {x, y, x + w, y, x + w, y + h, x, y + h};
  const GLfloat coords[] = {u0, v0, u1, v0, u1, v1, u0, v1};
  glVertexPointer(2, GL_FLOAT, 0, vertices);
  glTexCoordPointer(2, GL_FLOAT, 0, coords);
  // An untinted draw leaves the current colour as it is; a tinted one resets it to opaque white
  // afterwards.
  const bool tinted = r < 1 || g < 1 || b < 1 || a < 1;
  if (tinted) glColor4f(r, g, b, a);
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  if (tinted) glColor4f(1, 1, 1, 1);
}

void draw_rotated_quad(GLuint texture, float cx, float cy, float w, float h, float u0, float v0,
                       float u1, float v1, float offset, float angle_degrees, float r, float g,
                       float b, float a) {
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glTranslatef(cx, cy, 0);
  glRotatef(angle_degrees, 0, 0, 1);
  // The offset moves the quad along its own rotated y axis: with offset 10 and h 20, it spans
  // local y from 0 to 20.
  draw_textured_quad(texture, -w / 2, offset - h / 2, w, h, u0, v0, u1, v1, r, g, b, a);
  glPopMatrix();
}

GLuint load_png_texture(const std::string& name, bool nearest, const ImageSource& source) {
  std::vector<std::uint8_t> rgba;
  int width = 0, height = 0;
  // A missing or failing source gives 0, meaning no texture.
  if (!source || !source(name, rgba, width, height)) return 0;
  // A 4 x 4 image needs at least 64 bytes; the sizes are multiplied as size_t so large dimensions
  // cannot overflow int.
  if (width <= 0 || height <= 0 ||
      rgba.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return 0;
  return create_texture(rgba.data(), width, height, nearest, GL_RGBA);
}

bool shell_image_source(const std::string& name, std::vector<std::uint8_t>& rgba, int& width,
                        int& height) {
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  if (!platform::shell_load_image_rgba(name, pixels, w, h)) return false;
  // The shell's buffer is malloc'd for us to free.
  std::unique_ptr<unsigned char, void (*)(void*)> owned(pixels, std::free);
  if (!pixels || w <= 0 || h <= 0) return false;
  rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  width = w;
  height = h;
  return true;
}

// Loads through the shell's image loader.
GLuint load_png_texture(const std::string& name, bool nearest) {
  return load_png_texture(name, nearest, shell_image_source);
}

}  // namespace gl
