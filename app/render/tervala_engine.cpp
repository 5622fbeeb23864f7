/*
 * Owns the block table, the terrain texture and the current world, and drives what happens to that
 * world: loading it, showing or hiding it, scaling it, drawing it and passing gestures to it.
 * show_world(true) starts a drop-in animation that writes straight into the world's scale, and
 * render() advances it one step per frame. Any call that replaces or drops the world also drops
 * the animation first, so the animation's pointer never outlives the transform it writes to. Call
 * load_texture after the GL context exists; load_world and the gesture calls may come before or
 * after it.
 */
#include "app/render/tervala_engine.h"

#include <GLES/gl.h>

#include "app/world/block_lighting.h"

TervalaEngine::TervalaEngine(const std::string& resource_dir) : lib_(resource_dir) {
  init_light_table();
}

void TervalaEngine::load_texture(const std::string& resource_dir) {
  texture_ = gl::GLTexture::load_png_file(resource_dir + "terrain2.png", false, true);
  // A world loaded before the graphics started (a creation opened by a launch link) holds the
  // empty texture it was made with.
  if (world_) world_->mesh().set_texture(texture_);
  // The world gets the texture even if loading failed; only the GL parameters need a valid texture
  // name.
  if (!texture_.valid()) return;
  texture_.bind();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
}

std::shared_ptr<BlockterraWorldLoader> TervalaEngine::load_world(const std::string& region_path,
                                                                 std::uint8_t ymin,
                                                                 std::uint8_t ymax) {
  // Building the new world first means a throwing constructor leaves world_ and animation_ as they
  // were.
  auto world = std::make_shared<BlockterraWorld>(region_path, lib_, texture_, ymin, ymax);
  // The animation points into the old world's placement.
  animation_.reset();
  world_ = world;
  return std::make_shared<BlockterraWorldLoader>(world);
}

void TervalaEngine::clear_world() {
  animation_.reset();
  world_.reset();
}

void TervalaEngine::show_world(bool animate) {
  if (animate && world_) {
    WorldTransform& t = world_->transform();
    const float scale = t.scale();
    t.set_scale(0);
    // The step is the target scale split over 40 frames. For a scale of 0.5 it is 0.0125, which
    // reaches 0.5 on the 40th render. A scale of 0 gives a zero step, and the animation then ends
    // on its first step.
    animation_ =
        std::make_unique<LinearAnimation<float>>(&t.scale_ref(), scale / kDropInFrames, scale);
  }
  render_world_ = true;
}

void TervalaEngine::hide_world() {
  animation_.reset();
  render_world_ = false;
}

void TervalaEngine::set_world_scale(float scale) {
  if (animation_) {
    // The step size stays the same, so only the frame count changes. Going from 0 to 2 at 0.0125
    // per frame takes 160 frames.
    animation_->set_end_value(scale);
  } else if (world_) {
    world_->transform().set_scale(scale);
  }
}

void TervalaEngine::render(double x, double y, double z) {
  if (animation_) {
    animation_->step();
    // Dropping the animation as soon as it finishes lets pinches through again and makes
    // animation() return null.
    if (animation_->finished()) animation_.reset();
  }
  // The animation has already stepped at this point, so a hidden world still grows.
  if (shows_world()) world_->render(x, y, z);
}

void TervalaEngine::render_world_unit() {
  if (world_) world_->render(1, 1, 1);
}

void TervalaEngine::on_pan_gesture(float x, float y, float, float, bool vertical, bool ended) {
  if (world_) world_->transform().on_pan(x, y, vertical, ended);
}

void TervalaEngine::on_rotation_gesture(float radians, bool ended) {
  if (world_) world_->transform().on_rotate(radians, ended);
}

void TervalaEngine::on_pinch_gesture(float factor, bool ended) {
  // Pinches would fight the per-frame steps on the same scale, so they are ignored until the
  // animation ends.
  if (animation_ && animation_->running()) return;
  if (world_) world_->transform().on_pinch(factor, ended);
}
