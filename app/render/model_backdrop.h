// The hole a placed creation can stand in: a depth-only ring in the surface y = 0 around a
// hole of the image target's extent (hiding world below the surface outside it), then a
// textured box hanging into the hole (box mode) or a sky picture filling it (sky mode), and a
// thin grey frame along the rim. SDK world units, hole centred on the origin. GL thread only;
// leaves texturing, depth test and depth writes on, the colour mask open, the colour array off.
#pragma once

#include <GLES/gl.h>
#include <TooN/se3.h>

#include <array>
#include <string>
#include <utility>

#include "app/render/gl_texture.h"

class ModelBackdrop {
 public:
  using Extent = std::pair<double, double>;  // hole size along x and z
  // Sky scales below this (zero from a download, negative, NaN) are raised to it.
  static constexpr float kMinSkyScale = 0.01f;

  ModelBackdrop() = default;

  // Loads dir + "box.png" and dir + "sky3.png" as the default pictures and shows them (through
  // the shared texture cache; the cached sky texture is set to clamp at its edges).
  void init(const std::string& resource_dir);

  // Back to the state init left: box mode with the default pictures and the default sizes. A
  // new placement starts from it, not from the backdrop of the last placed world opened.
  void reset();

  void set_background(int background) { background_ = background; }
  void set_render_frame(bool render) { render_frame_ = render; }
  void set_frame_depth(float depth) { frame_depth_ = depth; }
  void set_sky_scale(float scale);
  void set_box_scale(double x, double y, double z) { box_scale_ = {x, y, z}; }
  // The backdrop is shared by every placement of the run: an empty handle (a placement without
  // a picture of its own, or one that did not decode) puts back the default from init rather
  // than leave the hole untextured for this placement and all later ones.
  void set_box_texture(const gl::GLTexture& texture);
  void set_sky_texture(const gl::GLTexture& texture);

  void render(const Extent& extent, const TooN::SE3<float>& camera_transform) const;
  void draw_occluder(const Extent& extent) const;
  void draw(const Extent& extent, const TooN::SE3<float>& camera_transform) const;

  // The box's scale for a hole: a hundredth wider than the hole, box_scale deep.
  std::array<float, 3> box_scale_for(const Extent& extent) const;
  // The sky quad's texture coordinates (u, v for its four corners).
  std::array<float, 8> sky_texcoords(const Extent& extent,
                                     const TooN::SE3<float>& camera_transform) const;

  int background() const { return background_; }
  float sky_scale() const { return sky_scale_; }
  const gl::GLTexture& box_texture() const { return box_texture_; }
  const gl::GLTexture& sky_texture() const { return sky_texture_; }

 private:
  int background_ = 1;  // 1 box, 0 sky, others neither
  gl::GLTexture sky_texture_;
  gl::GLTexture box_texture_;
  gl::GLTexture default_sky_texture_;  // from init; empty before it or when it failed to load
  gl::GLTexture default_box_texture_;
  std::array<double, 3> box_scale_{2, 2, 1};
  bool render_frame_ = true;
  float frame_depth_ = 0.04f;
  float sky_scale_ = 0.8f;
};
