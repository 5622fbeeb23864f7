// The block-world side of the application: owns the block table and the terrain texture, holds
// the current world, starts its loading, forwards placement gestures to it and draws it,
// optionally growing it from nothing over 40 frames when first shown. Main (GL) thread only.
// Without a world, gestures, scaling and drawing do nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/render/blockterra_world.h"
#include "app/render/gl_texture.h"
#include "app/world/block_def_lib.h"

class Animation {
 public:
  virtual ~Animation() = default;
  virtual void step() = 0;
  virtual void set_end_value(float value) = 0;
  virtual bool finished() const = 0;
  virtual bool running() const = 0;
};

// Moves *target by a fixed increment each step until it reaches the end value.
template <typename T>
class LinearAnimation : public Animation {
 public:
  LinearAnimation(T* target, T increment, T end_value)
      : target_(target), increment_(increment), end_value_(end_value) {}
  void step() override {
    *target_ += increment_;
    // Float steps can land a hair short of the end; a thousandth of a step counts as there.
    // Without a positive step the end would never come: take it at once.
    if (!(increment_ > 0) || end_value_ <= *target_ + increment_ / 1000) {
      *target_ = end_value_;
      finished_ = true;
      running_ = false;
    }
  }
  void set_end_value(float value) override { end_value_ = static_cast<T>(value); }
  bool finished() const override { return finished_; }
  bool running() const override { return running_; }

 private:
  bool running_ = true;
  bool finished_ = false;
  T* target_;
  T increment_;
  T end_value_;
};

class TervalaEngine {
 public:
  static constexpr int kDropInFrames = 40;

  // Reads resource_dir + "blockterra.yaml" and builds the light table.
  explicit TervalaEngine(const std::string& resource_dir);

  // Loads resource_dir + "terrain2.png" as the terrain texture, for the current world too;
  // GL thread.
  void load_texture(const std::string& resource_dir);
  // Makes the world current (releasing the previous one) and returns its loader, which the
  // caller runs. Throws for a missing or unreadable region file.
  std::shared_ptr<BlockterraWorldLoader> load_world(const std::string& region_path,
                                                    std::uint8_t ymin, std::uint8_t ymax);
  void clear_world();
  void show_world(bool animate);
  void hide_world();
  void set_world_scale(float scale);

  // Steps the animation, then draws the world if shown, for a viewer looking along (x, y, z).
  void render(double x, double y, double z);
  // Draws the world whether shown or not, without stepping the animation.
  void render_world_unit();

  void on_pan_gesture(float x, float y, float translation_x, float translation_y, bool vertical,
                      bool ended);
  void on_rotation_gesture(float radians, bool ended);
  void on_pinch_gesture(float factor, bool ended);

  const BlockDefLib& lib() const { return lib_; }
  const std::shared_ptr<BlockterraWorld>& world() const { return world_; }
  const gl::GLTexture& texture() const { return texture_; }
  bool render_world() const { return render_world_; }
  // Whether render() draws a world: one is held and shown.
  bool shows_world() const { return render_world_ && world_ != nullptr; }
  const Animation* animation() const { return animation_.get(); }

 private:
  BlockDefLib lib_;
  std::shared_ptr<BlockterraWorld> world_;
  std::unique_ptr<Animation> animation_;
  gl::GLTexture texture_;
  bool render_world_ = false;
};
