// The live camera image as a full-viewport quad behind the scene: a nearest-filtered video
// texture of exactly the video's size, turned from the landscape video into the portrait
// viewport and cropped by the SDK's crop margins on both sides. Viewport units with the origin
// top left (the renderer's 2-D projection). GL thread only; owns its texture.
#pragma once

#include <GLES/gl.h>

#include <array>

#include "sdk/engine/vexel.h"

class CameraFeedGFX {
 public:
  CameraFeedGFX() = default;
  ~CameraFeedGFX();
  CameraFeedGFX(const CameraFeedGFX&) = delete;
  CameraFeedGFX& operator=(const CameraFeedGFX&) = delete;

  // The GL pixel format and the upload's pixel type for a video format: RGB565 frames as
  // packed 16-bit RGB, grey ones (in place or not) as luminance, BGRA as BGRA, others RGBA.
  static GLenum gl_format_for(int video_format);
  static GLenum pixel_type_for(int video_format);

  // Chooses the format, (re)creates the camera texture and builds the quad.
  void init(const vexel_context& context);
  // Binds the camera texture and replaces its pixels; null pixels change nothing at all.
  // Sizes outside the texture are refused (nothing is read).
  void upload(const void* pixels, int width, int height);
  // The quad with whatever texture is bound (upload's, earlier in the frame).
  void draw() const;

  GLenum gl_format() const { return gl_format_; }
  GLuint video_texture() const { return video_texture_; }
  const std::array<float, 8>& vertices() const { return vertices_; }
  const std::array<float, 8>& texcoords() const { return texcoords_; }

 private:
  GLenum gl_format_ = GL_RGBA;
  GLenum pixel_type_ = GL_UNSIGNED_BYTE;
  GLuint video_texture_ = 0;
  int width_ = 0, height_ = 0;
  std::array<float, 8> vertices_{};
  std::array<float, 8> texcoords_{};
};
