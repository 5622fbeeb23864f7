/*
 * Builds the GTK widgets for three bars and keeps them in step with the state held in shell::Bars:
 * a footer of tab buttons, a title bar with left and right buttons and a title or logo, and a
 * search bar with an entry and a Cancel button. Button clicks, text edits and activation forward
 * to a Bars handler inside util::guarded and then call changed(), which reruns sync() and the
 * on_changed callback. sync() reads the model and passes only differences on to GTK. Frames go
 * through move(), which animates a bar only when its frame or alpha differs from the last pair
 * applied. Each bar widget and tab button carries a "vexel-bars" pointer back to this object, so
 * the static draw handlers can reach the picture store.
 */
#include "app/desktop/bar_views.h"

#include <algorithm>
#include <cmath>

#include "app/desktop/window_style.h"
#include "platform/gtk/signal.h"
#include "sdk/core/guarded.h"

namespace desktop {

namespace {

constexpr const char* kTitleBarPicture = "titlebar_background.png";
constexpr const char* kFooterPicture = "footer_background.png";
constexpr const char* kSelectedTabPicture = "footer_selected.png";
constexpr const char* kLogoPicture = "qblogo.png";
constexpr double kTitleLabelWidth = 200;
constexpr double kTitleLabelHeight = 40;
constexpr double kTabWidth = 64;
constexpr double kTabHeight = 54;

// Copies the rectangle field by field into the platform's frame type.
platform::ViewFrame view_frame(const QbRect& r) {
  return {r.x, r.y, r.w, r.h};
}

// Exact comparison of all four fields, so any difference in a coordinate counts as a new frame and
// is applied.
bool same(const QbRect& a, const QbRect& b) {
  return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// Sets the size request and then places the child. Both the position and the size are truncated
// toward zero to whole pixels, so 87.5 becomes 87.
void put(GtkWidget* fixed, GtkWidget* child, double x, double y, double w, double h) {
  gtk_widget_set_size_request(child, static_cast<int>(w), static_cast<int>(h));
  gtk_fixed_put(GTK_FIXED(fixed), child, static_cast<int>(x), static_cast<int>(y));
}

void show_if(GtkWidget* widget, bool shown) {
  gtk_widget_set_visible(widget, shown);
}

}  // namespace

// Each build records its starting frame and alpha in its *_applied_ pair. The closing sync()
// therefore animates nothing unless the model has already moved on, and it sets visibility, labels
// and opacities before any signal can fire.
BarViews::BarViews(platform::PhoneWindow& window, platform::Pictures& pictures, shell::Bars& bars)
    : window_(window), pictures_(pictures), bars_(bars) {
  install_window_style();
  build_footer();
  build_title_bar();
  build_search_bar();
  sync();
}

// For each bar, drops the handlers on the bar widget that were connected with this object as data,
// then takes the bar out of the window.
BarViews::~BarViews() {
  for (GtkWidget* bar : {footer_, title_bar_, search_bar_}) {
    g_signal_handlers_disconnect_by_data(bar, this);
    window_.remove_view(bar);
  }
}

// The picture name arrives as the connect data and is stretched over the whole allocation.
// Returning FALSE lets GTK go on and draw the bar's children over it.
gboolean BarViews::paint_bar(GtkWidget* bar, cairo_t* cr, gpointer picture) {
  auto* self = static_cast<BarViews*>(g_object_get_data(G_OBJECT(bar), "vexel-bars"));
  self->pictures_.paint_stretched(cr, static_cast<const char*>(picture), 0, 0,
                                  gtk_widget_get_allocated_width(bar),
                                  gtk_widget_get_allocated_height(bar));
  return FALSE;
}

// tab_pointer points into tabs_, so it stays valid as long as this object does. The selected
// background is tiled only while sync_footer has marked the tab selected.
gboolean BarViews::paint_tab(GtkWidget* button, cairo_t* cr, gpointer tab_pointer) {
  const auto* tab = static_cast<Tab*>(tab_pointer);
  if (!tab->selected) return FALSE;
  auto* self = static_cast<BarViews*>(g_object_get_data(G_OBJECT(button), "vexel-bars"));
  self->pictures_.paint_tiled(cr, kSelectedTabPicture, 0, 0, gtk_widget_get_allocated_width(button),
                              gtk_widget_get_allocated_height(button));
  return FALSE;
}

// The button's picture is the model's background name plus ".png". The heap-allocated Press pairs
// this object with the Bars member to call, and the destroy notify passed to g_signal_connect_data
// deletes it when the closure is finalized.
GtkWidget* BarViews::bar_button(const shell::BarButton& model, void (shell::Bars::*press)()) {
  GtkWidget* button = platform::make_picture_button(pictures_, model.background + ".png",
                                                    model.title, kBarButtonClass);
  struct Press {
    BarViews* self;
    void (shell::Bars::*press)();
  };
  auto* data = new Press{this, press};
  g_signal_connect_data(
      button, "clicked", platform::signal_handler(+[](GtkButton*, gpointer p) {
        auto* d = static_cast<Press*>(p);
        util::guarded("bar button", [&] { (d->self->bars_.*(d->press))(); });
        d->self->changed();
      }),
      data, [](gpointer p, GClosure*) { delete static_cast<Press*>(p); }, GConnectFlags(0));
  return button;
}

void BarViews::build_title_bar() {
  const shell::TitleBar& model = bars_.title_bar();
  const double w = model.frame.w, h = shell::kTitleBarHeight;
  title_bar_ = gtk_fixed_new();
  g_object_set_data(G_OBJECT(title_bar_), "vexel-bars", this);
  g_signal_connect(title_bar_, "draw", G_CALLBACK(&BarViews::paint_bar),
                   const_cast<char*>(kTitleBarPicture));
  // The item views stand inset from the edges, centred in the bar; their buttons lie in them
  // at the model's frames.
  const double item_y = std::floor((h - kBarItemHeight) / 2);
  // The left item starts kBarItemInset from the left edge, and the right item ends kBarItemInset
  // from the right edge.
  const double left_x = kBarItemInset, right_x = w - kBarItemInset - kBarItemWidth;
  const auto place = [&](GtkWidget* button, const shell::BarButton& b, double item_x) {
    put(title_bar_, button, item_x + b.frame.x, item_y + b.frame.y, b.frame.w, b.frame.h);
  };
  // Back and Cancel share the left slot, and Done and the custom item share the right one.
  // sync_title_bar shows at most one of each pair.
  back_ = bar_button(model.back, &shell::Bars::on_back);
  place(back_, model.back, left_x);
  cancel_ = bar_button(model.cancel, &shell::Bars::on_cancel_click);
  place(cancel_, model.cancel, left_x);
  done_ = bar_button(model.done, &shell::Bars::on_done_click);
  place(done_, model.done, right_x);
  custom_right_ = bar_button(model.custom_right, &shell::Bars::on_custom_right_item);
  place(custom_right_, model.custom_right, right_x);
  // The guards are told of a change from sync_title_bar when the look of their side differs from
  // the previous one.
  left_guard_.guard(back_);
  left_guard_.guard(cancel_);
  right_guard_.guard(done_);
  right_guard_.guard(custom_right_);

  title_label_ = gtk_label_new("");
  gtk_style_context_add_class(gtk_widget_get_style_context(title_label_), kTitleLabelClass);
  gtk_label_set_ellipsize(GTK_LABEL(title_label_), PANGO_ELLIPSIZE_END);
  // With w = 375 the label's x is floor((375 - 200) / 2) = 87.
  put(title_bar_, title_label_, std::floor((w - kTitleLabelWidth) / 2),
      std::floor((h - kTitleLabelHeight) / 2), kTitleLabelWidth, kTitleLabelHeight);
  // The logo's box takes the size of the loaded surface. If the picture cannot be loaded it is 0
  // by 0, placed at the bar's centre.
  logo_ = gtk_image_new_from_file(pictures_.path(kLogoPicture).c_str());
  double logo_w = 0, logo_h = 0;
  if (cairo_surface_t* logo = pictures_.get(kLogoPicture)) {
    logo_w = cairo_image_surface_get_width(logo);
    logo_h = cairo_image_surface_get_height(logo);
  }
  put(title_bar_, logo_, std::floor((w - logo_w) / 2), std::floor((h - logo_h) / 2), logo_w,
      logo_h);
  // Recorded so the first sync does not animate the bar to where it already is.
  window_.add_view(title_bar_, view_frame(model.frame), false, true);
  title_applied_ = {model.frame, model.alpha};
}

void BarViews::build_footer() {
  const shell::Footer& model = bars_.footer();
  const double w = model.frame.w;
  footer_ = gtk_fixed_new();
  g_object_set_data(G_OBJECT(footer_), "vexel-bars", this);
  g_signal_connect(footer_, "draw", G_CALLBACK(&BarViews::paint_bar),
                   const_cast<char*>(kFooterPicture));
  // Flexible spaces around and between the five tabs: six equal gaps.
  const double gap = std::max(0.0, (w - shell::kTabCount * kTabWidth) / (shell::kTabCount + 1));
  for (int i = 0; i < shell::kTabCount; ++i) {
    const shell::FooterTab& m = model.tabs[i];
    Tab& tab = tabs_[i];
    tab.button = gtk_button_new();
    gtk_widget_set_can_focus(tab.button, FALSE);
    gtk_style_context_add_class(gtk_widget_get_style_context(tab.button), kTabClass);
    g_object_set_data(G_OBJECT(tab.button), "vexel-bars", this);
    // &tab is the address of the element inside tabs_, and paint_tab reads its selected flag.
    g_signal_connect(tab.button, "draw", G_CALLBACK(&BarViews::paint_tab), &tab);
    GtkWidget* inside = gtk_fixed_new();
    const std::string icon = pictures_.path(m.icon + ".png");
    tab.normal_image = gtk_image_new_from_file(icon.c_str());
    // Two images of the same icon stacked at the same spot. sync_footer sets their opacities
    // separately, which lets the model blend between the normal and selected looks.
    tab.selected_image = gtk_image_new_from_file(icon.c_str());
    put(inside, tab.normal_image, 17, 10, 30, 30);
    put(inside, tab.selected_image, 17, 10, 30, 30);
    tab.label = gtk_label_new(m.title.c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(tab.label), kTabLabelClass);
    put(inside, tab.label, 0, 35, kTabWidth, 19);
    gtk_container_add(GTK_CONTAINER(tab.button), inside);
    // The tag is stored on the button so that a single captureless handler serves every tab.
    g_object_set_data(G_OBJECT(tab.button), "vexel-tag", GINT_TO_POINTER(m.tag));
    g_signal_connect(
        tab.button, "clicked", platform::signal_handler(+[](GtkButton* button, gpointer self) {
          auto* bars = static_cast<BarViews*>(self);
          const int tag = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "vexel-tag"));
          util::guarded("tab", [&] { bars->bars_.on_toolbar_item_click(tag); });
          bars->changed();
        }),
        this);
    // The x of tab i is gap + i * (64 + gap). For example, with gap ≈ 9.17, tab 2 lands at ≈
    // 155.5, which is truncated to 155.
    put(footer_, tab.button, gap + i * (kTabWidth + gap), 0, kTabWidth, kTabHeight);
  }
  window_.add_view(footer_, view_frame(model.frame), false, true);
  footer_applied_ = {model.frame, model.alpha};
}

void BarViews::build_search_bar() {
  const shell::SearchBar& model = bars_.search_bar();
  const double w = model.frame.w, h = shell::kTitleBarHeight;
  search_bar_ = gtk_fixed_new();
  g_object_set_data(G_OBJECT(search_bar_), "vexel-bars", this);
  g_signal_connect(search_bar_, "draw", G_CALLBACK(&BarViews::paint_bar),
                   const_cast<char*>(kTitleBarPicture));
  search_cancel_ =
      platform::make_picture_button(pictures_, "btn_normal.png", "Cancel", kBarButtonClass);
  // Cancel sits 5 pixels from the right edge. The entry runs from x = 8 to 6 pixels short of
  // Cancel.
  const double cancel_x = w - 5 - kBarItemWidth;
  put(search_bar_, search_cancel_, cancel_x, std::floor((h - 34) / 2), kBarItemWidth, 34);
  g_signal_connect(search_cancel_, "clicked",
                   platform::signal_handler(+[](GtkButton*, gpointer self) {
                     auto* bars = static_cast<BarViews*>(self);
                     util::guarded("search cancel", [&] { bars->bars_.on_search_cancel(); });
                     bars->changed();
                   }),
                   this);
  search_entry_ = gtk_search_entry_new();
  put(search_bar_, search_entry_, 8, 9, cancel_x - 8 - 6, 31);
  // The handler id is kept so that sync_search_bar can block it while it writes the model's text.
  search_changed_handler_ = g_signal_connect(
      search_entry_, "changed", platform::signal_handler(+[](GtkEditable* entry, gpointer self) {
        auto* bars = static_cast<BarViews*>(self);
        const std::string text = gtk_entry_get_text(GTK_ENTRY(entry));
        util::guarded("search text", [&] { bars->bars_.on_search_text_changed(text); });
        bars->changed();
      }),
      this);
  g_signal_connect(search_entry_, "activate",
                   platform::signal_handler(+[](GtkEntry*, gpointer self) {
                     auto* bars = static_cast<BarViews*>(self);
                     util::guarded("search button", [&] { bars->bars_.on_search_button(); });
                     bars->changed();
                   }),
                   this);
  // The desktop's keyboard is the search field's focus.
  g_signal_connect(search_entry_, "focus-in-event",
                   platform::signal_handler(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* bars = static_cast<BarViews*>(self);
                     // A click into the field gives it the keyboard, as a tap does: the
                     // model must not take it away again at the next sync.
                     bars->bars_.on_search_focus(true);
                     // Records that the field already holds the keyboard, so the next
                     // sync_search_bar does not grab again and select the whole text. The focus
                     // handlers do not call changed().
                     bars->had_focus_ = true;
                     util::guarded("keyboard", [&] { bars->bars_.on_keyboard_shown(); });
                     return FALSE;
                   }),
                   this);
  g_signal_connect(search_entry_, "focus-out-event",
                   platform::signal_handler(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* bars = static_cast<BarViews*>(self);
                     // A focus loss, including the one caused by sync_search_bar clearing the
                     // window focus, reports false to the model and hides the keyboard.
                     bars->bars_.on_search_focus(false);
                     bars->had_focus_ = false;
                     util::guarded("keyboard", [&] { bars->bars_.on_keyboard_hidden(); });
                     return FALSE;
                   }),
                   this);
  window_.add_view(search_bar_, view_frame(model.frame), false, true);
  // Only the search bar has its opacity set here. The title bar and footer take their alpha
  // through move() at the next change.
  gtk_widget_set_opacity(search_bar_, model.alpha);
  search_applied_ = {model.frame, model.alpha};
}

// Runs after each forwarded event, so the widgets show the model's reaction before listeners hear
// of it.
void BarViews::changed() {
  sync();
  if (on_changed) on_changed();
}

void BarViews::move(GtkWidget* view, Applied& applied, const QbRect& frame, float alpha,
                    double seconds, std::function<void()> done) {
  // When the frame and alpha are both unchanged it returns at once, and `done` is dropped without
  // running.
  if (same(applied.frame, frame) && applied.alpha == alpha) return;
  // The pair is updated before animating, so later syncs that restate the same target do not start
  // the animation again.
  applied = {frame, alpha};
  window_.animate(view, view_frame(frame), alpha, seconds, std::move(done));
}

void BarViews::sync() {
  // The search bar is synced first because it sets search_sliding_in_, which sync_title_bar reads
  // in the same pass.
  sync_search_bar();
  sync_title_bar();
  sync_footer();
  const std::optional<QbRect>& page = bars_.web_view_frame();
  // The page frame is applied only when the model gives one and it differs. An empty optional
  // leaves the last frame in place.
  if (page && (!page_applied_ || !same(*page_applied_, *page))) {
    page_applied_ = page;
    window_.set_page_frame(view_frame(*page), shell::kBarAnimationSeconds);
  }
}

void BarViews::sync_title_bar() {
  const shell::TitleBar& model = bars_.title_bar();
  using Left = shell::TitleBar::Left;
  using Right = shell::TitleBar::Right;
  show_if(back_, model.left == Left::kBack);
  show_if(cancel_, model.left == Left::kCancel);
  show_if(done_, model.right == Right::kDone);
  show_if(custom_right_, model.right == Right::kCustom);
  // The core restates the bar every frame: only a change is passed on to GTK.
  if (model.custom_right.title != gtk_button_get_label(GTK_BUTTON(custom_right_))) {
    gtk_button_set_label(GTK_BUTTON(custom_right_), model.custom_right.title.c_str());
  }
  const bool title = model.centre == shell::TitleBar::Centre::kTitle;
  show_if(title_label_, title);
  show_if(logo_, !title);
  if (model.title_label != gtk_label_get_text(GTK_LABEL(title_label_))) {
    gtk_label_set_text(GTK_LABEL(title_label_), model.title_label.c_str());
  }
  // The title bar gives way to the search bar only once that has slid in, and comes back at
  // once.
  if (!search_sliding_in_) move(title_bar_, title_applied_, model.frame, model.alpha, 0);
  // A bar coming back into view is a new look too: the search bar's Cancel, which brings it
  // back, lies where the right button does.
  const bool in_view = title_applied_.frame.y >= 0 && title_applied_.alpha > 0;
  const LeftLook left{in_view, model.left};
  const RightLook right{in_view, model.right,
                        model.right == Right::kCustom ? model.custom_right.title : ""};
  // The first look is no change: the bar was built before anyone could aim at it.
  if (left_look_ && left != *left_look_) left_guard_.changed();
  if (right_look_ && right != *right_look_) right_guard_.changed();
  left_look_ = left;
  right_look_ = right;
}

void BarViews::sync_footer() {
  const shell::Footer& model = bars_.footer();
  for (int i = 0; i < shell::kTabCount; ++i) {
    const shell::FooterTab& m = model.tabs[i];
    Tab& tab = tabs_[i];
    // A redraw is queued only when the flag flips, and paint_tab then draws or omits the selected
    // background.
    if (tab.selected != m.selected_background) {
      tab.selected = m.selected_background;
      gtk_widget_queue_draw(tab.button);
    }
    gtk_widget_set_opacity(tab.normal_image, m.normal_image_alpha);
    gtk_widget_set_opacity(tab.selected_image, m.selected_image_alpha);
    gtk_widget_set_opacity(tab.label, m.label_alpha);
  }
  move(footer_, footer_applied_, model.frame, model.alpha, shell::kBarAnimationSeconds);
}

void BarViews::sync_search_bar() {
  const shell::SearchBar& model = bars_.search_bar();
  const char* placeholder = gtk_entry_get_placeholder_text(GTK_ENTRY(search_entry_));
  // A null placeholder is treated as the empty string, so an empty model placeholder causes no
  // write.
  if (model.placeholder != (placeholder ? placeholder : "")) {
    gtk_entry_set_placeholder_text(GTK_ENTRY(search_entry_), model.placeholder.c_str());
  }
  if (model.text != gtk_entry_get_text(GTK_ENTRY(search_entry_))) {
    // A text the app sets is no typing: the page hears nothing of it.
    g_signal_handler_block(search_entry_, search_changed_handler_);
    gtk_entry_set_text(GTK_ENTRY(search_entry_), model.text.c_str());
    g_signal_handler_unblock(search_entry_, search_changed_handler_);
  }
  // True only when the applied frame is above the top and the model's is not. For example, y = -44
  // moving to y = 0 counts. The flag then holds the title bar in place until this animation's
  // callback clears it and re-syncs the title bar.
  const bool sliding_in = search_applied_.frame.y < 0 && model.frame.y >= 0;
  if (sliding_in) search_sliding_in_ = true;
  move(search_bar_, search_applied_, model.frame, model.alpha, shell::kBarAnimationSeconds,
       [this, sliding_in] {
         if (!sliding_in) return;
         search_sliding_in_ = false;
         sync_title_bar();
       });
  const bool focused = gtk_widget_has_focus(search_entry_);
  // Grabbing selects the whole text, which the next key would replace: only when the field
  // does not have the keyboard yet.
  if (model.has_focus && !had_focus_ && !focused) {
    gtk_widget_grab_focus(search_entry_);
  } else if (!model.has_focus && focused) {
    // Clearing the window's focus triggers focus-out-event, whose handler reports the loss to the
    // model.
    gtk_window_set_focus(window_.window(), nullptr);
  }
  // The model's value becomes the remembered state, so a focus the model withdrew can be granted
  // again by a later sync.
  had_focus_ = model.has_focus;
}

// The bars are raised in this order, so the search bar is raised last.
void BarViews::raise() {
  window_.raise(footer_);
  window_.raise(title_bar_);
  window_.raise(search_bar_);
}

// Asks the window to finish any running animation of each of the three bars.
void BarViews::finish_moves() {
  for (GtkWidget* bar : {footer_, title_bar_, search_bar_}) window_.finish_animation(bar);
}

}  // namespace desktop
