/*
 * Shows a flash as a view that owns one image child and drives the image's fades by polling in
 * render. start shows the view and fades the image in. Each render turns a finished fade into a
 * fade-out, then marks the view done and hidden once the image is no longer visible.
 */
#include "app/render/flash_view.h"

namespace {

// A white patch of the overlay atlas, and how strong the flash gets.
constexpr float kPatchX = 17, kPatchY = 17, kPatchSide = 14;
constexpr float kFlashAlpha = 0.6f;

}  // namespace

FlashView::FlashView(const std::string& name, float x, float y, float w, float h, GLuint texture)
    : QbView(name),
      image_(new QbImage("img_" + name, texture, x, y, w, h, kPatchX, kPatchY, kFlashAlpha)) {
  image_->set_texture_size(kPatchSide, kPatchSide);
  image_->set_visible(false);
  set_visible(false);
  add_child(image_);
  done_ = false;
}

void FlashView::start(double fade_in_seconds, double fade_out_seconds) {
  done_ = false;
  fade_in_seconds_ = fade_in_seconds;
  fade_out_seconds_ = fade_out_seconds;
  set_visible(true);
  image_->fade_in(fade_in_seconds);
}

void FlashView::render(double dt_seconds, float r, float g, float b, float a) {
  if (image_->is_visible() && image_->finished()) image_->fade_out(fade_out_seconds_);
  // This check runs before the children render, so the hiding of the image is noticed on the
  // following frame.
  if (!image_->is_visible()) {
    done_ = true;
    set_visible(false);
  }
  QbView::render(dt_seconds, r, g, b, a);
}
