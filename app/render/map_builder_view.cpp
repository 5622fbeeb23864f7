/*
 * Shows the improve-map instructions and the coverage disc. The constructor lays out a bottom bar
 * with the first instruction and, hidden in the same place, the second, plus a hidden disc in the
 * screen centre. The tracking callbacks fade the disc in or out and switch whether update counts
 * time. Update swaps the instructions once, when tracked time, white slices or map progress pass
 * their limits.
 */
#include "app/render/map_builder_view.h"

#include <utility>

namespace {

// What brings up the second instruction: tracking time on this screen (seconds), white
// slices, map progress.
constexpr double kSecondStepTrackedSeconds = 40;
constexpr int kSecondStepFilledSlices = 5;
constexpr float kSecondStepProgress = 0.7f;

}  // namespace

MapBuilderView::MapBuilderView(TervalaUIHost* app, ScreenSession* session, VexelCalls sdk)
    : TervalaUIView(app, "map_builder"), sdk_(std::move(sdk)) {
  // Tracking counts from construction, so time accrues from the first update even before
  // on_tracking_found.
  tracking_ = true;
  const int width = app->viewport_width(), height = app->viewport_height();
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  // Layout in points of the small screens, doubled elsewhere.
  const float s = width == 320 ? 1.0f : 2.0f;
  const float bar = static_cast<float>(static_cast<int>(97 * s));
  const GLuint ui3 = app->ui3_texture();

  QbImage* info_bg = new QbImage("info_bg", ui3, 0, h - bar, w, bar, 1, 318, 1);
  info_bg->set_texture_size(4, 194);  // a thin strip of the atlas stretched over the width
  // Centres the 255*s-wide instructions: (640 - 510) / 2 = 65 on a 640-wide screen.
  const float step_x = (w - 255 * s) / 2;
  QbImage* step1 = new QbImage("step1", ui3, step_x, 20 * s, 255 * s, 68 * s, 0, 23);
  // Step 2 overlaps step 1 exactly and stays hidden until the fade swaps them.
  QbImage* step2 = new QbImage("step2", ui3, step_x, 20 * s, 255 * s, 68 * s, 510, 613);
  step2->set_visible(false);
  info_bg->add_child(step1);
  info_bg->add_child(step2);
  add_child(info_bg);

  // The centre uses integer halves of the viewport before converting to float.
  pizza_ =
      new QbPizza(session, "pizza", static_cast<float>(width / 2), static_cast<float>(height / 2),
                  ui_scale() * kPizzaSide, ui3, &app->camera_pose(), sdk_);
  pizza_->set_visible(false);
  add_child(pizza_);
}

bool MapBuilderView::touch_ended(float x, float y) {
  return TervalaUIView::touch_ended(x, y);
}

void MapBuilderView::update(double dt_seconds) {
  // Time lost while not tracking does not count: 20 + 10 tracked, then 30 lost, then 10 tracked
  // makes 40.
  if (tracking_) tracked_seconds_ += dt_seconds;
  // The limits are strict for time and progress but inclusive for slices. The second_step_shown_
  // latch keeps the swap to a single time.
  if (!second_step_shown_ && (tracked_seconds_ > kSecondStepTrackedSeconds ||
                              pizza_->filled_slices() >= kSecondStepFilledSlices ||
                              sdk_.get_map_progress() > kSecondStepProgress)) {
    second_step_shown_ = true;
    find_view("step1")->fade_out(kFadeSeconds);
    find_view("step2")->fade_in(kFadeSeconds);
  }
  TervalaUIView::update(dt_seconds);
}

bool MapBuilderView::on_child_tapped(QbView*) {
  return false;
}

void MapBuilderView::on_tracking_lost() {
  tracking_ = false;
  pizza_->fade_out(kFadeSeconds);
}

void MapBuilderView::on_tracking_found() {
  tracking_ = true;
  pizza_->fade_in(kFadeSeconds);
}
