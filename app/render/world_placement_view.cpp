/*
 * Builds the placement screen's layout once, in the constructor, sizing every frame by a layout
 * scale of 1 at 320 pixels wide and 2 otherwise, then picks the starting panels from the placement
 * kind and plane. Button taps arrive by view name in on_child_tapped and go to set_orientation or
 * set_inset_mode, which update the session; set_inset_mode reads back orientation_name_, the one
 * piece of choice state kept here. Rotation, pinch and pan gestures only slide the instruction bar
 * away. A capture press hands the session's screenshot request to share_, flash completion is
 * reported to it, and update polls it so the share happens in a later frame.
 */
#include "app/render/world_placement_view.h"

#include "app/render/world_viewer_view.h"
#include "sdk/engine/vexel.h"

namespace {

// Compared against std::string names in set_orientation and set_inset_mode; kSlider is also the
// slider's view name, which touch_began matches against the hit view.
constexpr const char* kHorizontal = "horizontal";
constexpr const char* kVertical = "vertical";
constexpr const char* kInset = "inset";
constexpr const char* kNormal = "normal";
constexpr const char* kSlider = "vertical_slider";

constexpr double kPanelFadeInSeconds = 0.1;
constexpr double kPanelFadeOutSeconds = 0.15;
constexpr double kInfoSlideSeconds = 0.5;
// Used both when building the second button of each panel and in highlight, so an unchosen button
// looks the same before and after any tap.
constexpr float kDimmedAlpha = 0.5f;

// Frames are computed in int first, so divisions floor before the float conversion: (40 - 15) / 2
// gives 12, not 12.5.
float f(int v) {
  return static_cast<float>(v);
}

}  // namespace

// Asks the SDK through g_vexel_instance once, at construction; the answer is not refreshed
// afterwards.
WorldPlacementView::WorldPlacementView(TervalaUIHost* app, ScreenSession* session,
                                       bool on_image_target)
    : WorldPlacementView(app, session, on_image_target,
                         vexel_is_main_plane_horizontal(g_vexel_instance)) {}

WorldPlacementView::WorldPlacementView(TervalaUIHost* app, ScreenSession* session,
                                       bool on_image_target, bool main_plane_horizontal)
    : TervalaUIView(app, "world_placement"), session_(session), on_image_target_(on_image_target) {
  // Scale 1 only for a viewport exactly 320 wide; every other width, 480 included, gets 2.
  const int w = app->viewport_width(), h = app->viewport_height();
  const int s = w == 320 ? 1 : 2;
  const GLuint ui2 = app->ui2_texture(), ui3 = app->ui3_texture();

  // The root stays hidden while the children are added and the starting fades are set up, and is
  // shown only at the end of the constructor.
  QbView* placement = new QbView("placement");
  placement->set_visible(false);
  add_child(placement);

  // Sits above a 49 * s footer: at 320 x 480 its y is 480 - 49 - 97 = 334.
  QbImage* info_bg =
      new QbImage("info_bg", ui3, 0, f(h - 49 * s - 97 * s), f(w), f(97 * s), 1, 318);
  info_bg->set_texture_size(4, 194);
  info_bg->add_child(new QbImage("place_info", ui3, (f(w) - f(255 * s)) / 2, f(20 * s), f(255 * s),
                                 f(68 * s), 510, 23));
  placement->add_child(info_bg);

  // Only a show call with show true makes the bar visible; hiding a panel leaves the bar as it is,
  // so the floor case keeps it hidden throughout.
  QbImage* posrot_bg = new QbImage("posrot_bg", ui2, 0, f(kTitleBarHeight), f(w), f(62 * s), 5, 5);
  posrot_bg->set_texture_size(4, 4);
  posrot_bg->set_visible(false);
  // A title over two touchable buttons, the second dimmed until chosen.
  struct Button {
    const char* name;
    int x, w, texture_x;
  };
  // Child frames are relative to the panel: the title fills its top 10 * s, both buttons sit at y
  // 20 * s, and only the button's x, width and texture x differ.
  auto panel = [&](const char* name, int x, int w, const char* title, int title_w,
                   int title_texture_x, const Button& first, const Button& second) {
    QbView* p = new QbView(name, {f(x), f(10 * s), f(w), f(37 * s)});
    p->set_visible(false);
    p->add_child(new QbImage(title, ui3, 0, 0, f(title_w), f(10 * s), f(title_texture_x), 540));
    // Iterating over pointers lets the identity test below tell the second button apart even if
    // both had equal fields.
    for (const Button* b : {&first, &second}) {
      QbImage* image =
          new QbImage(b->name, ui3, f(b->x), f(20 * s), f(b->w), f(15 * s), f(b->texture_x), 564);
      // Touchable images are what reach on_child_tapped, which dispatches on these names.
      image->set_touchable(true);
      image->set_touch_margins(s, 5 * s);
      if (b == &second) image->set_alpha(kDimmedAlpha);
      p->add_child(image);
    }
    return p;
  };
  // At scale 1 the panel starts at x 10, so btn_inset covers 10 to 51 and btn_normal 61 to 121 on
  // screen.
  QbView* position = panel("position_view", 10 * s, 127 * s, "pos_title", 50 * s, 3,
                           {"btn_inset", 0, 41 * s, 4}, {"btn_normal", 51 * s, 60 * s, 99});
  // Anchored to the right edge: at 320 wide the panel starts at x 150, so btn_horizontal covers
  // 150 to 229 and btn_vertical 239 to 306.
  QbView* rotation =
      panel("rotation_view", w - 170 * s, 160 * s, "rot_title", 53 * s, 110,
            {"btn_horizontal", 0, 79 * s, 229}, {"btn_vertical", 89 * s, 67 * s, 396});
  posrot_bg->add_child(position);
  posrot_bg->add_child(rotation);
  placement->add_child(posrot_bg);

  // The slider runs from below the top bar down to above the capture footer.
  const int top = 5 * s + kTitleBarHeight + 62 * s;
  // At 320 x 480 the test expects top 111, giving 480 - 111 - 84 - 5 = 280.
  const int length = h - top - 84 * s - 5 * s;
  // The x is 5 * s * s: 5 at scale 1 and 20 at scale 2.
  QbImage* slider = new QbImage(kSlider, ui2, f(5 * s * s), f(top), f(40 * s), f(length), 5, 5);
  slider->set_texture_size(4, 4);
  slider->set_touchable(true);
  slider->set_alpha_scale(0.7f);
  slider->set_visible(false);
  // The caption is centred with floored halves, at (12, 62) inside the slider at scale 1. It is
  // left untouchable, so touches on it hit the slider.
  slider->add_child(new QbImage("v_slider_text", ui3, f((40 * s - 15 * s) / 2),
                                f((length - 156 * s) / 2), f(15 * s), f(156 * s), 1, 597));
  placement->add_child(slider);

  // This view is passed as the observer, whose on_capture_pressed and on_capture_flash_done drive
  // share_.
  capture_view_ = QbScreenshotView::for_screen(app, this, 1, 0.1f, 0.5f);
  placement->add_child(capture_view_);

  // On an image target, set_inset_mode("inset") calls show_rotation_panel again, so the rotation
  // panel is applied twice. On a map, set_inset_mode("normal") forces horizontal with the slider
  // hidden. Either way the orientation starts as "horizontal".
  if (on_image_target_) {
    show_rotation_panel(true, kHorizontal);
    show_position_panel(true, kInset);
  } else {
    show_rotation_panel(!main_plane_horizontal, kHorizontal);
    show_position_panel(false, kNormal);
  }
  placement->set_visible(true);
}

// Returns null for an unknown name. show_rotation_panel and show_position_panel use "posrot_bg"
// without a check, so the names built in the constructor must exist.
QbView* WorldPlacementView::view(const char* name) {
  return find_view(name);
}

// Either lookup may fail without effect on the other.
void WorldPlacementView::highlight(const char* chosen, const char* other) {
  if (QbView* v = view(chosen)) v->set_alpha(1);
  if (QbView* v = view(other)) v->set_alpha(kDimmedAlpha);
}

// Only the two known names touch the buttons, slider and session. Any other name is still stored
// and later handed back by set_inset_mode. Orientation code 0 is horizontal and 1 is vertical.
void WorldPlacementView::set_orientation(const std::string& name, bool slider) {
  if (name == kHorizontal || name == kVertical) {
    const bool horizontal = name == kHorizontal;
    highlight(horizontal ? "btn_horizontal" : "btn_vertical",
              horizontal ? "btn_vertical" : "btn_horizontal");
    show_vertical_slider(slider);
    session_->set_placement_orientation(horizontal ? 0 : 1);
    // Every valid call resets the transform, including a repeated tap on the already chosen
    // button.
    session_->reset_world_transform();
  }
  orientation_name_ = name;
}

// Choosing "normal" resets twice, once here and once inside set_orientation. On an image target
// the rotation panel follows the size: shown for inset, hidden for normal.
void WorldPlacementView::set_inset_mode(const std::string& name) {
  if (name == kInset) {
    highlight("btn_inset", "btn_normal");
    session_->set_inset_mode(true);
    session_->reset_world_transform();
    // Re-applies the stored orientation with the slider shown.
    if (on_image_target_) show_rotation_panel(true, orientation_name_);
  } else if (name == kNormal) {
    highlight("btn_normal", "btn_inset");
    session_->set_inset_mode(false);
    session_->reset_world_transform();
    set_orientation(kHorizontal, false);
    if (on_image_target_) show_rotation_panel(false, orientation_name_);
  }
}

void WorldPlacementView::fade(QbView* view, bool show) {
  if (show) {
    view->fade_in(kPanelFadeInSeconds);
  } else {
    view->fade_out(kPanelFadeOutSeconds);
  }
}

// The slider follows the panel, since show is passed on as set_orientation's slider flag.
void WorldPlacementView::show_rotation_panel(bool show, const std::string& name) {
  fade(view("rotation_view"), show);
  if (show) view("posrot_bg")->set_visible(true);
  set_orientation(name, show);
}

void WorldPlacementView::show_position_panel(bool show, const std::string& name) {
  fade(view("position_view"), show);
  if (show) view("posrot_bg")->set_visible(true);
  // The name is applied even when hiding, as the constructor's map case relies on.
  set_inset_mode(name);
}

void WorldPlacementView::show_vertical_slider(bool show) {
  fade(view(kSlider), show);
}

// The flag is set before the move, so later gestures return at once. The bar moves down by its
// height: y 334 to 431 at 320 x 480.
void WorldPlacementView::hide_info_bar() {
  if (info_hidden_) return;
  info_hidden_ = true;
  QbView* bar = view("info_bg");
  const QbRect& frame = bar->frame();
  bar->move_to(frame.x, frame.y + frame.h, kInfoSlideSeconds, false);
}

void WorldPlacementView::share_screenshot(const std::string& path) {
  // Shares with an empty first argument and WorldViewerView's message.
  app_->share("", path, WorldViewerView::kShareMessage);
}

bool WorldPlacementView::touch_began(float x, float y) {
  // The base handles the touch first. The drag flag is set from a separate hit test whether or not
  // the base took the touch, and is cleared when nothing is hit.
  const bool taken = TervalaUIView::touch_began(x, y);
  // The caption on the slider takes no touches, so a touch on it finds the slider.
  QbView* hit = hit_test(x, y);
  app_->set_vertical_slider_drag(hit != nullptr && hit->name() == kSlider);
  return taken;
}

// At 320 wide the scale is 0.5 per the tests: 480 - (133 + 44) = 303 before the bar hides, then
// 480 - (49 + 44) = 387.
int WorldPlacementView::height() {
  const double u = ui_scale_for_width(app_->viewport_width());
  return static_cast<int>(app_->viewport_height() -
                          (u * (info_hidden_ ? 98 : 266) + kTitleBarHeight));
}

void WorldPlacementView::update(double dt_seconds) {
  // The share is polled before the base update, and take_ready yields a path only once.
  if (std::optional<std::string> path = share_.take_ready()) share_screenshot(*path);
  TervalaUIView::update(dt_seconds);
}

// Returns false for every child, including the four buttons it handles.
bool WorldPlacementView::on_child_tapped(QbView* child) {
  const std::string& name = child->name();
  if (name == "btn_horizontal") {
    set_orientation(kHorizontal, true);
  } else if (name == "btn_vertical") {
    set_orientation(kVertical, true);
  } else if (name == "btn_inset") {
    set_inset_mode(kInset);
  } else if (name == "btn_normal") {
    set_inset_mode(kNormal);
  }
  return false;
}

// The capture widget is enabled only while tracking holds.
void WorldPlacementView::on_tracking_lost() {
  tracking_ = false;
  capture_view_->set_capture_enabled(false);
}

void WorldPlacementView::on_tracking_found() {
  tracking_ = true;
  capture_view_->set_capture_enabled(true);
}

// The gesture values are ignored; each gesture only hides the bar.
void WorldPlacementView::on_rotation(float, bool) {
  hide_info_bar();
}

void WorldPlacementView::on_pinch(float, bool) {
  hide_info_bar();
}

void WorldPlacementView::on_pan(float, float, float, float, bool) {
  hide_info_bar();
}

void WorldPlacementView::on_capture_pressed() {
  // The session's request goes to share_, and the share itself waits for update once the flash is
  // done and the file is ready.
  share_.on_capture_pressed(session_->request_share_screenshot());
}

void WorldPlacementView::on_capture_flash_done() {
  share_.on_flash_done();
}
