// Free GL helpers on raw texture names: making a texture from pixels (with the power-of-two
// rule for wrapping and mipmaps), and flat textured quads drawn through client arrays. Names
// made here belong to the caller. GL thread only; the vertex and texture-coordinate client
// arrays are expected on, as the renderer keeps them.
#pragma once

#include <GLES/gl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gl {

// A new texture of exactly width x height, left bound to GL_TEXTURE_2D. Repeat wrapping and
// (unless nearest) mipmap generation only where the size allows it: both sides powers of two,
// or a driver that lists "GL_OES_texture_npot".
GLuint create_texture(const void* pixels, int width, int height, bool nearest, GLenum format);

// One quad from (x, y) to (x + w, y + h) with texture rectangle (u0, v0)-(u1, v1). A colour
// below white is set for the draw and white restored after it.
void draw_textured_quad(GLuint texture, float x, float y, float w, float h, float u0, float v0,
                        float u1, float v1, float r = 1, float g = 1, float b = 1, float a = 1);

// The quad centred on (cx, cy), rotated by angle_degrees and pushed out by offset along its
// rotated y axis.
void draw_rotated_quad(GLuint texture, float cx, float cy, float w, float h, float u0, float v0,
                       float u1, float v1, float offset, float angle_degrees, float r = 1,
                       float g = 1, float b = 1, float a = 1);

// Decodes a named resource image into RGBA pixels, rows top first; false when it cannot.
using ImageSource = std::function<bool(const std::string& name, std::vector<std::uint8_t>& rgba,
                                       int& width, int& height)>;

// A texture of the named resource image, 0 when the source has none.
GLuint load_png_texture(const std::string& name, bool nearest, const ImageSource& source);
// The same with the app's resources decoded by the shell.
GLuint load_png_texture(const std::string& name, bool nearest);
// The shell's image decoding as an ImageSource.
bool shell_image_source(const std::string& name, std::vector<std::uint8_t>& rgba, int& width,
                        int& height);

}  // namespace gl
