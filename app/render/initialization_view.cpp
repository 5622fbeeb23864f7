/*
 * Draws the two-step instruction carousel for the idle and create-map modes and starts mapping on
 * a touch. The constructor builds a bottom bar holding a wide strip with both step pictures, plus
 * a full-screen flash. It then centres step 0. Each update reads the SDK state and calls
 * show_step, which slides the strip when state 2 or 3 calls for a different step. The touch
 * handlers share pressed_child_ with the base view, along with swipe_start_x_ and
 * scroller_start_x_, to tell a drag of the strip from a touch elsewhere, which can start mapping.
 */
#include "app/render/initialization_view.h"

#include <utility>

#include "app/render/flash_view.h"

namespace {

// SDK state codes the carousel follows.
constexpr int kSdkLookingForFeatures = 2;
// State 3 selects step 1 and state 2 selects step 0; update leaves the carousel where it is in
// every other state.
constexpr int kSdkInitialisingMap = 3;
// Only this session state lets a touch start mapping.
constexpr int kSessionIdle = 0;

// The dimmed step's opacity.
constexpr float kDimmedAlpha = 0.2f;
// The confirming flash, seconds.
constexpr double kFlashInSeconds = 0.1, kFlashOutSeconds = 0.3;

}  // namespace

InitializationView::InitializationView(TervalaUIHost* app, ScreenSession* session, VexelCalls sdk)
    : TervalaUIView(app, "initialization"), session_(session), sdk_(std::move(sdk)) {
  const float w = static_cast<float>(app->viewport_width());
  const float h = static_cast<float>(app->viewport_height());
  // Layout in points of the small screens, doubled elsewhere.
  const float s = app->viewport_width() == 320 ? 1.0f : 2.0f;
  // The bar height is kept whole: 97 on 320-wide screens and 194 elsewhere, so the bar starts at y
  // 960 - 194 = 766 on a 640 x 960 screen.
  const float bar = static_cast<float>(static_cast<int>(97 * s));

  QbImage* steps_bg = new QbImage("steps_bg", app->ui3_texture(), 0, h - bar, w, bar, 1, 318, 1);
  steps_bg->set_texture_size(4, 194);  // a thin strip of the atlas stretched over the width
  steps_bg->set_touchable(true);
  // The strip is 510 wide on 320-wide screens and 2040 elsewhere, and 68*s high. It needs to be
  // touchable so a touch on it can become a drag.
  scroller_ = new QbView("scroller", QbRect{0, 0, 510 * s * s, 68 * s});
  scroller_->set_touchable(true);
  QbImage* step1 = new QbImage("step1", app->ui3_texture(), 0, 20 * s, 170 * s, 68 * s, 340, 182);
  // Step 2 sits one step width to the right of step 1, so shifting the strip left by one step
  // width centres it.
  QbImage* step2 =
      new QbImage("step2", app->ui3_texture(), 170 * s, 20 * s, 170 * s, 68 * s, 680, 182);
  scroller_->add_child(step1);
  scroller_->add_child(step2);
  // The strip is a child of the bar, so its frame is relative to the bar's top-left corner.
  steps_bg->add_child(scroller_);
  add_child(steps_bg);
  FlashView* flash = new FlashView("flash_view", 0, 0, w, h, app->ui2_texture());
  flash->set_absolute(true);
  add_child(flash);
  // Places the strip at once, so the first drawn frame already shows step 0 centred and step 2
  // dimmed.
  show_step(0, false);
}

void InitializationView::show_step(std::int32_t step, bool animated) {
  current_step_ = step;
  QbView* step1 = find_view("step1");
  QbView* step2 = find_view("step2");
  step1->set_alpha(kDimmedAlpha);
  step2->set_alpha(kDimmedAlpha);
  if (step == 0) step1->set_alpha(1);
  if (step == 1) step2->set_alpha(1);

  const int width = app_->viewport_width();
  const float step_width = width == 320 ? 170.0f : 340.0f;
  // The step is centred and then shifted left one width per step. For example, at width 640: (640
  // - 340) / 2 = 150 for step 0, and 150 - 340 = -190 for step 1.
  const float target_x =
      (static_cast<float>(width) - step_width) / 2 - static_cast<float>(step) * step_width;
  if (animated) {
    // Only x changes; y stays that of the current frame.
    scroller_->move_to(target_x, scroller_->frame().y, kStepSlideSeconds, false);
  } else {
    const QbRect& f = scroller_->frame();
    scroller_->set_frame(target_x, f.y, f.w, f.h);
  }
}

bool InitializationView::touch_began(float x, float y) {
  // Cleared before the base handler so that afterwards a match with scroller_ can only come from
  // this touch.
  pressed_child_ = nullptr;
  TervalaUIView::touch_began(x, y);
  if (pressed_child_ == scroller_) {
    swipe_start_x_ = x;
    // Remembers where the finger and the strip started, for touch_moved to offset from.
    scroller_start_x_ = scroller_->frame().x;
    return true;
  }
  // Both conditions must hold. Once the session leaves idle, later touches neither flash nor
  // restart mapping.
  if (sdk_.get_state() == kSdkLookingForFeatures && session_->state() == kSessionIdle) {
    if (auto* flash = dynamic_cast<FlashView*>(find_view("flash_view"))) {
      flash->start(kFlashInSeconds, kFlashOutSeconds);
    }
    session_->start_mapping();
    return true;
  }
  return false;
}

bool InitializationView::touch_moved(float x, float) {
  if (pressed_child_ == scroller_) {
    const QbRect& f = scroller_->frame();
    // Only horizontal motion moves the strip, at half the finger's travel. A finger moving from
    // 300 to 400 shifts the strip from 150 to 200.
    scroller_->set_frame(scroller_start_x_ + (x - swipe_start_x_) * 0.5f, f.y, f.w, f.h);
  }
  return false;
}

bool InitializationView::touch_ended(float, float) {
  if (pressed_child_ != nullptr) {
    pressed_child_->set_pressed(false);
    // Slides the dragged strip back to the position of the current step.
    if (pressed_child_ == scroller_) show_step(current_step_, true);
  }
  pressed_child_ = nullptr;
  return false;
}

void InitializationView::update(double dt_seconds) {
  const int state = sdk_.get_state();
  // show_step runs only when the step differs, so the running slide is not restarted every frame.
  if (state == kSdkInitialisingMap && current_step_ != 1) {
    show_step(1, true);
  } else if (state == kSdkLookingForFeatures && current_step_ != 0) {
    show_step(0, true);
  }
  TervalaUIView::update(dt_seconds);
}
