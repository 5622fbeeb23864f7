/*
 * Draws the hole a placed creation stands in. render first writes depth alone over a ring in the
 * plane y = 0, between a square of half-side 20 and the hole, so world drawn later below the
 * surface outside the hole fails the depth test. draw then fills the hole with the box or the sky
 * quad and adds a grey frame. The texture setters fall back to the defaults init loaded, and reset
 * keeps those defaults.
 */
#include "app/render/model_backdrop.h"

namespace {

// Five faces of four vertices: the walls x = -0.5, x = 0.5, z = 0.5, z = -0.5, then the bottom.
const GLfloat kBoxVertices[60] = {
    -0.5f, 0,  -0.5f, -0.5f, -1, -0.5f, -0.5f, 0,  0.5f,  -0.5f, -1, 0.5f,   // x = -0.5
    0.5f,  -1, -0.5f, 0.5f,  0,  -0.5f, 0.5f,  -1, 0.5f,  0.5f,  0,  0.5f,   // x = 0.5
    -0.5f, -1, 0.5f,  0.5f,  -1, 0.5f,  -0.5f, 0,  0.5f,  0.5f,  0,  0.5f,   // z = 0.5
    0.5f,  -1, -0.5f, -0.5f, -1, -0.5f, 0.5f,  0,  -0.5f, -0.5f, 0,  -0.5f,  // z = -0.5
    -0.5f, -1, -0.5f, 0.5f,  -1, -0.5f, -0.5f, -1, 0.5f,  0.5f,  -1, 0.5f,   // bottom
};

// The box picture is an atlas of the five faces.
const GLfloat kBoxTexcoords[40] = {
    0,     1,    0.25f, 1,    0,     0.5f, 0.25f, 0.5f,  // face 0
    0.25f, 1,    0.5f,  1,    0.25f, 0.5f, 0.5f,  0.5f,  // face 1
    0.25f, 0.5f, 0.5f,  0.5f, 0.25f, 0,    0.5f,  0,     // face 2
    0,     0.5f, 0.25f, 0.5f, 0,     0,    0.25f, 0,     // face 3
    0.5f,  1,    1,     1,    0.5f,  0,    1,     0,     // bottom
};

// Sixteen RGBA colours, one for each wall vertex. The frame draws only the four walls, so the
// bottom's four vertices need none.
#define GREY(g) g, g, g, 255
const GLubyte kFrameColours[64] = {
    GREY(35), GREY(35), GREY(50), GREY(50), GREY(35), GREY(35), GREY(50), GREY(50),
    GREY(60), GREY(60), GREY(60), GREY(60), GREY(35), GREY(35), GREY(35), GREY(35),
};
#undef GREY

// Two triangles a face; the first 24 cover the walls, the last 6 the bottom.
const GLubyte kBoxIndices[30] = {0, 1,  2,  1,  3,  2,  4,  5,  6,  5,  7,  6,  8,  9,  10,
                                 9, 11, 10, 12, 13, 14, 13, 15, 14, 16, 17, 18, 17, 19, 18};

// Outer corners 0 to 3 and hole corners 4 to 7 alternate in a strip that closes on its first pair,
// giving a ring around the hole.
const GLubyte kRingIndices[10] = {0, 4, 1, 5, 3, 7, 2, 6, 0, 4};
const GLubyte kSkyIndices[6] = {0, 2, 1, 1, 2, 3};

// A texture that failed to load is an empty handle: draw with no texture rather than with
// whatever was bound last.
void bind_or_none(const gl::GLTexture& texture) {
  if (texture.valid()) {
    texture.bind();
  } else {
    glBindTexture(GL_TEXTURE_2D, 0);
  }
}

}  // namespace

void ModelBackdrop::init(const std::string& dir) {
  default_box_texture_ = gl::GLTexture::load_cached(dir + "box.png", false);
  default_sky_texture_ = gl::GLTexture::load_cached(dir + "sky3.png", false);
  set_box_texture(default_box_texture_);
  set_sky_texture(default_sky_texture_);
}

void ModelBackdrop::reset() {
  // The defaults are copied out first because assigning a fresh object clears them. The setters
  // then reapply them, which also sets the sky texture's clamping again.
  const gl::GLTexture box = default_box_texture_, sky = default_sky_texture_;
  *this = ModelBackdrop();
  default_box_texture_ = box;
  default_sky_texture_ = sky;
  set_box_texture(box);
  set_sky_texture(sky);
}

void ModelBackdrop::set_box_texture(const gl::GLTexture& texture) {
  box_texture_ = texture.valid() ? texture : default_box_texture_;
}

void ModelBackdrop::set_sky_scale(float scale) {
  // A zero scale from a download would put the sky's rows at infinity.
  sky_scale_ = scale >= kMinSkyScale ? scale : kMinSkyScale;
}

void ModelBackdrop::set_sky_texture(const gl::GLTexture& texture) {
  sky_texture_ = texture.valid() ? texture : default_sky_texture_;
  if (!sky_texture_.valid()) return;
  sky_texture_.bind();
  // Clamping makes the rows outside 0 to 1 repeat the edge texels instead of wrapping;
  // sky_texcoords produces such rows for scales below 1.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void ModelBackdrop::render(const Extent& extent, const TooN::SE3<float>& camera_transform) const {
  draw_occluder(extent);
  draw(extent, camera_transform);
}

void ModelBackdrop::draw_occluder(const Extent& extent) const {
  const float hx = static_cast<float>(extent.first / 2), hy = static_cast<float>(extent.second / 2);
  const GLfloat points[16] = {-20, -20, 20, -20, -20, 20, 20, 20,
                              -hx, -hy, hx, -hy, -hx, hy, hx, hy};
  glDisable(GL_TEXTURE_2D);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  // Turns the 2-D points (x, y, 0) into (x, 0, y), laying the ring in the plane y = 0.
  glRotatef(90, 1, 0, 0);
  glVertexPointer(2, GL_FLOAT, 0, points);
  glDrawElements(GL_TRIANGLE_STRIP, 10, GL_UNSIGNED_BYTE, kRingIndices);
  glPopMatrix();
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

std::array<float, 3> ModelBackdrop::box_scale_for(const Extent& extent) const {
  // Example: extent (1, 0.75) with the default scale (2, 2, 1) gives (2.02, 2, 0.7575). y is
  // box_scale_[1] alone because the box vertices span y from -1 to 0.
  const double widen = 1.01f;
  return {static_cast<float>(extent.first * widen * box_scale_[0]),
          static_cast<float>(box_scale_[1]),
          static_cast<float>(extent.second * widen * box_scale_[2])};
}

std::array<float, 8> ModelBackdrop::sky_texcoords(const Extent& extent,
                                                  const TooN::SE3<float>& camera_transform) const {
  const TooN::Matrix<3, 3, float>& r = camera_transform.get_rotation().get_matrix();
  const TooN::Vector<3, float>& t = camera_transform.get_translation();
  // k is the translation's component along the rotation's third column. The rows shown form a band
  // of height 1 / s centred at 0.5 + v. With s 0.8 and no translation they run from 1.125 at the
  // top to -0.125 at the bottom. With s 1, translation z 0.5 and extent height 0.75, v is -0.375
  // and the top row 0.625.
  const double k = double(r(0, 2)) * t[0] + double(r(1, 2)) * t[1] + double(r(2, 2)) * t[2];
  const double s = sky_scale_;
  const float v = static_cast<float>(-(k / s) * extent.second);
  const float top = static_cast<float>(0.5 + 0.5 / s + v),
              bottom = static_cast<float>(0.5 - 0.5 / s + v);
  return {0, top, 1, top, 0, bottom, 1, bottom};
}

void ModelBackdrop::draw(const Extent& extent, const TooN::SE3<float>& camera_transform) const {
  glEnable(GL_TEXTURE_2D);
  glMatrixMode(GL_MODELVIEW);
  if (background_ == 1) {
    bind_or_none(box_texture_);
    glVertexPointer(3, GL_FLOAT, 0, kBoxVertices);
    glTexCoordPointer(2, GL_FLOAT, 0, kBoxTexcoords);
    const std::array<float, 3> scale = box_scale_for(extent);
    glPushMatrix();
    glScalef(scale[0], scale[1], scale[2]);
    glDrawElements(GL_TRIANGLES, 30, GL_UNSIGNED_BYTE, kBoxIndices);
    glPopMatrix();
  } else if (background_ == 0) {
    static const GLfloat quad[12] = {-0.5f, 0, -0.5f, 0.5f, 0, -0.5f,
                                     -0.5f, 0, 0.5f,  0.5f, 0, 0.5f};
    const std::array<float, 8> coords = sky_texcoords(extent, camera_transform);
    bind_or_none(sky_texture_);
    // The sky quad lies in y = 0 like the occluder. With depth test and writes off, it neither
    // loses against depth already there nor leaves depth that hides later drawing in the hole.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glPushMatrix();
    glScalef(static_cast<float>(extent.first), 1, static_cast<float>(extent.second));
    glVertexPointer(3, GL_FLOAT, 0, quad);
    glTexCoordPointer(2, GL_FLOAT, 0, coords.data());
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, kSkyIndices);
    glPopMatrix();
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
  }
  if (render_frame_) {
    glDisable(GL_TEXTURE_2D);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, kBoxVertices);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, kFrameColours);
    glPushMatrix();
    // The frame reuses the box walls scaled to the hole itself, not widened, and frame_depth_
    // deep. Its 24 indices stop before the bottom face.
    glScalef(static_cast<float>(extent.first), frame_depth_, static_cast<float>(extent.second));
    glDrawElements(GL_TRIANGLES, 24, GL_UNSIGNED_BYTE, kBoxIndices);
    glPopMatrix();
    glDisableClientState(GL_COLOR_ARRAY);
    // GL leaves the current colour undefined after a colour array is drawn, so it is set back to
    // opaque white.
    glColor4f(1, 1, 1, 1);
    glEnable(GL_TEXTURE_2D);
  }
}
