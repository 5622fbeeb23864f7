#include "app/desktop/progress_panel_view.h"

#include <algorithm>
#include <cmath>

#include "app/desktop/window_style.h"
#include "platform/gtk/signal.h"
#include "sdk/core/guarded.h"

namespace desktop {

namespace {

void rounded_rectangle(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The title's type size in pixels: the panel's own, and the smallest it shrinks to so that a
// long reason (a failure's) still reads whole.
constexpr int kTitlePixels = 16;
constexpr int kSmallestTitlePixels = 10;
// Between the title's room and the buttons below it.
constexpr double kTitleGapPoints = 4;

}  // namespace

ProgressPanelView::ProgressPanelView(platform::PhoneWindow& window, platform::Pictures& pictures,
                                     shell::ProgressPanel& panel)
    : window_(window), pictures_(pictures), panel_(panel) {
  install_window_style();
  view_ = gtk_fixed_new();
  g_object_ref_sink(view_);
  g_signal_connect(view_, "draw", G_CALLBACK(&ProgressPanelView::paint), this);
  title_ = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(title_), 0);
  gtk_label_set_yalign(GTK_LABEL(title_), 0);
  gtk_label_set_line_wrap(GTK_LABEL(title_), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(title_), PANGO_WRAP_WORD_CHAR);
  // The natural width is the frame's, so the text wraps there rather than widening the label.
  gtk_label_set_max_width_chars(GTK_LABEL(title_), 1);
  gtk_style_context_add_class(gtk_widget_get_style_context(title_), kPanelTitleClass);
  bar_ = gtk_progress_bar_new();
  gtk_widget_set_valign(bar_, GTK_ALIGN_CENTER);
  gtk_style_context_add_class(gtk_widget_get_style_context(bar_), kPanelBarClass);
  cancel_ = button("Cancel", &shell::QbProgressView::on_cancel_click);
  ok_ = button("OK", &shell::QbProgressView::on_ok_click);
  retry_ = button("Retry", &shell::QbProgressView::on_retry_click);
  for (GtkWidget* child : {title_, bar_, cancel_, ok_, retry_}) {
    gtk_fixed_put(GTK_FIXED(view_), child, 0, 0);
  }
  for (GtkWidget* b : {cancel_, ok_, retry_}) press_guard_.guard(b);
}

ProgressPanelView::~ProgressPanelView() {
  if (shown_) window_.remove_view(view_);
  g_signal_handlers_disconnect_by_data(view_, this);
  gtk_widget_destroy(view_);
  g_object_unref(view_);
}

GtkWidget* ProgressPanelView::button(const char* title, void (shell::QbProgressView::*click)()) {
  GtkWidget* b = platform::make_picture_button(pictures_, "button.png", title, kPanelButtonClass);
  struct Click {
    ProgressPanelView* self;
    void (shell::QbProgressView::*click)();
  };
  g_signal_connect_data(
      b, "clicked", platform::signal_handler(+[](GtkButton*, gpointer p) {
        auto* c = static_cast<Click*>(p);
        // The panel object may be replaced while its button acts: look it up afresh.
        if (shell::QbProgressView* panel = c->self->panel_.view()) {
          util::guarded("progress panel button", [&] { (panel->*(c->click))(); });
        }
        c->self->sync();
      }),
      new Click{this, click}, [](gpointer p, GClosure*) { delete static_cast<Click*>(p); },
      GConnectFlags(0));
  return b;
}

void ProgressPanelView::place(GtkWidget* child, const QbRect& frame) {
  const shell::QbProgressView* panel = panel_.view();
  const QbRect& box = panel->box();
  gtk_widget_set_size_request(child, static_cast<int>(frame.w), static_cast<int>(frame.h));
  gtk_fixed_move(GTK_FIXED(view_), child, static_cast<int>(box.x + frame.x),
                 static_cast<int>(box.y + frame.y));
}

void ProgressPanelView::sync() {
  const shell::QbProgressView* panel = panel_.view();
  const bool in_window = panel && panel->in_window();
  if (!in_window) {
    if (shown_) {
      window_.remove_view(view_);
      // A click aimed at the panel's button lands on what lay under it.
      platform::PressGuard::window_changed(GTK_WIDGET(window_.window()));
    }
    shown_ = false;
    return;
  }
  place_title(*panel);
  place(bar_, panel->bar_frame());
  place(cancel_, panel->cancel_button().frame);
  place(ok_, panel->ok_button().frame);
  place(retry_, panel->retry_button().frame);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), panel->progress());
  gtk_widget_set_visible(cancel_, !panel->cancel_button().hidden);
  gtk_widget_set_visible(ok_, !panel->ok_button().hidden);
  gtk_widget_set_visible(retry_, !panel->retry_button().hidden);
  const unsigned buttons_shown = (panel->cancel_button().hidden ? 0u : 1u) |
                                 (panel->ok_button().hidden ? 0u : 2u) |
                                 (panel->retry_button().hidden ? 0u : 4u);
  if (!shown_ || buttons_shown != buttons_shown_) press_guard_.changed();
  buttons_shown_ = buttons_shown;
  const QbRect& frame = panel->frame();
  if (!shown_) {
    window_.add_view(view_, {frame.x, frame.y, frame.w, frame.h});
    shown_ = true;
    // add_view shows every child: the hidden buttons hide again.
    gtk_widget_set_visible(cancel_, !panel->cancel_button().hidden);
    gtk_widget_set_visible(ok_, !panel->ok_button().hidden);
    gtk_widget_set_visible(retry_, !panel->retry_button().hidden);
  }
  // A failure's empty bar says nothing: its room goes to the reason.
  gtk_widget_set_visible(bar_, !panel->has_failed());
  gtk_widget_set_opacity(view_, panel->alpha());
  gtk_widget_queue_draw(view_);
}

void ProgressPanelView::place_title(const shell::QbProgressView& panel) {
  // The title's line, and below it the room down to the bar, or, after a failure, down to the
  // buttons: a reason wraps there and its type shrinks until all of it fits.
  QbRect room = panel.title_frame();
  const float bottom =
      panel.has_failed() ? panel.ok_button().frame.y - kTitleGapPoints : panel.bar_frame().y;
  room.h = std::max(room.h, bottom - room.y);
  place(title_, room);
  const std::string& text = panel.title();
  if (!fitted_text_.empty() && text == fitted_text_ && room.x == fitted_room_.x &&
      room.y == fitted_room_.y && room.w == fitted_room_.w && room.h == fitted_room_.h) {
    return;
  }
  fitted_text_ = text;
  fitted_room_ = room;
  PangoLayout* layout = gtk_widget_create_pango_layout(title_, text.c_str());
  PangoFontDescription* font = pango_font_description_copy(
      pango_context_get_font_description(pango_layout_get_context(layout)));
  pango_layout_set_width(layout, static_cast<int>(room.w) * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  int pixels = kTitlePixels;
  int height = 0, line_height = 0;
  for (;; --pixels) {
    pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_get_pixel_size(layout, nullptr, &height);
    line_height = height / std::max(1, pango_layout_get_line_count(layout));
    if (height <= room.h || pixels == kSmallestTitlePixels) break;
  }
  const bool fits = height <= room.h;
  pango_font_description_free(font);
  g_object_unref(layout);
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_size_new_absolute(pixels * PANGO_SCALE));
  gtk_label_set_attributes(GTK_LABEL(title_), attributes);
  pango_attr_list_unref(attributes);
  // What still does not fit ends in an ellipsis, and the whole text is the tooltip.
  gtk_label_set_ellipsize(GTK_LABEL(title_), fits ? PANGO_ELLIPSIZE_NONE : PANGO_ELLIPSIZE_END);
  gtk_label_set_lines(GTK_LABEL(title_),
                      fits ? -1 : std::max(1, static_cast<int>(room.h) / std::max(1, line_height)));
  gtk_widget_set_tooltip_text(title_, fits ? nullptr : text.c_str());
  gtk_label_set_text(GTK_LABEL(title_), text.c_str());
}

void ProgressPanelView::raise() {
  if (shown_) window_.raise(view_);
}

bool ProgressPanelView::answer_escape() {
  const shell::QbProgressView* panel = panel_.view();
  if (!shown_ || !panel) return false;
  GtkWidget* button = !panel->cancel_button().hidden ? cancel_
                      : !panel->ok_button().hidden   ? ok_
                                                     : nullptr;
  // The button's own path: the model acts, then the view follows it.
  if (button) gtk_button_clicked(GTK_BUTTON(button));
  return true;
}

gboolean ProgressPanelView::paint(GtkWidget* view, cairo_t* cr, gpointer self_pointer) {
  auto* self = static_cast<ProgressPanelView*>(self_pointer);
  const shell::QbProgressView* panel = self->panel_.view();
  if (!panel) return FALSE;
  if (self->camera_stopped && self->camera_stopped()) {
    // Everything but the page's frame, which the page covers.
    const platform::ViewFrame page = self->window_.page_frame();
    const platform::ViewFrame own = self->window_.frame(view);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr, 0, 0, own.w, own.h);
    cairo_rectangle(cr, page.x - own.x, page.y - own.y, page.w, page.h);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  }
  cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
  cairo_paint(cr);
  const QbRect& b = panel->box();
  // The box's shadow: black at 0.8, 3 points soft, 2 points down.
  for (int i = 3; i >= 1; --i) {
    rounded_rectangle(cr, b.x - i, b.y + 2 - i, b.w + 2 * i, b.h + 2 * i, 4 + i);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.8 / 4);
    cairo_fill(cr);
  }
  rounded_rectangle(cr, b.x, b.y, b.w, b.h, 4);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
  cairo_fill(cr);
  return FALSE;
}

}  // namespace desktop
