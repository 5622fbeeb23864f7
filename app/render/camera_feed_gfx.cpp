#include "app/render/camera_feed_gfx.h"

#include <GLES/glext.h>

#include "app/render/gl_helpers.h"

CameraFeedGFX::~CameraFeedGFX() {
  if (video_texture_ != 0) glDeleteTextures(1, &video_texture_);
}

GLenum CameraFeedGFX::gl_format_for(int video_format) {
  switch (video_format) {
    case VEXEL_VIDEO_RGB565:
      return GL_RGB;
    case VEXEL_VIDEO_BGRA:
      return GL_BGRA_EXT;
    // Grey frames hold one byte a pixel: reading them as RGBA would run past the frame.
    case VEXEL_VIDEO_GREY:
    case VEXEL_VIDEO_GREY_IN_PLACE:
      return GL_LUMINANCE;
    default:
      return GL_RGBA;
  }
}

GLenum CameraFeedGFX::pixel_type_for(int video_format) {
  // RGB565 frames are two bytes a pixel; as bytes they would be read one and a half times over.
  return video_format == VEXEL_VIDEO_RGB565 ? GL_UNSIGNED_SHORT_5_6_5 : GL_UNSIGNED_BYTE;
}

void CameraFeedGFX::init(const vexel_context& c) {
  gl_format_ = gl_format_for(c.video_format);
  pixel_type_ = pixel_type_for(c.video_format);
  if (video_texture_ != 0) glDeleteTextures(1, &video_texture_);
  width_ = c.video_width;
  height_ = c.video_height;
  if (pixel_type_ == GL_UNSIGNED_BYTE) {
    video_texture_ = gl::create_texture(nullptr, width_, height_, true, gl_format_);
  } else {
    // create_texture makes byte textures; a packed one needs its own type from the start.
    video_texture_ = gl::create_texture(nullptr, 1, 1, true, gl_format_);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(gl_format_), width_, height_, 0, gl_format_,
                 pixel_type_, nullptr);
  }
  const float vw = static_cast<float>(c.viewport_width), vh = static_cast<float>(c.viewport_height);
  const float w = static_cast<float>(c.video_width), h = static_cast<float>(c.video_height);
  const float cx = static_cast<float>(c.video_crop_x), cy = static_cast<float>(c.video_crop_y);
  vertices_ = {0, vh, vw, vh, vw, 0, 0, 0};
  texcoords_ = {(w - cx) / w, (h - cy) / h, (w - cx) / w, cy / h,
                cx / w,       cy / h,       cx / w,       (h - cy) / h};
}

void CameraFeedGFX::upload(const void* pixels, int width, int height) {
  if (pixels == nullptr || width <= 0 || height <= 0 || width > width_ || height > height_) return;
  glBindTexture(GL_TEXTURE_2D, video_texture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, gl_format_, pixel_type_, pixels);
}

void CameraFeedGFX::draw() const {
  glVertexPointer(2, GL_FLOAT, 0, vertices_.data());
  glTexCoordPointer(2, GL_FLOAT, 0, texcoords_.data());
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}
