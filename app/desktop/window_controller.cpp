#include "app/desktop/window_controller.h"

#include <gdk/gdkkeysyms.h>

#include <cmath>
#include <iostream>

#include "app/core/tervala.h"
#include "app/desktop/window_style.h"
#include "app/shell/frame_loop.h"
#include "platform/gl_context.h"
#include "platform/gtk/signal.h"
#include "platform/shell_bridge.h"
#include "sdk/core/guarded.h"

namespace desktop {

namespace {

constexpr double kSplashFadeSeconds = 0.5;
// The page's frame from the start: under the title bar, above the footer's place.
constexpr double kPageTop = 44;
constexpr double kPageBottomMargin = 49;
constexpr const char* kEscapeToPageScript =
    "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));";
constexpr const char* kLoadFailureText = "The page could not be loaded. Press F5 to try again.";
constexpr const char* kTryAgainText = "Try again";

}  // namespace

std::string splash_picture(int height_points) {
  if (height_points == 1024) return "Default-Portrait.png";
  if (height_points == 568) return "Default-568h.png";
  return "Default.png";
}

WindowController::WindowController(platform::PhoneWindow& window, platform::RunLoop& loop,
                                   platform::WebViewFactory& views,
                                   const shell::WebUiSettings& web_settings,
                                   const WindowSettings& settings)
    : AppController(views, web_settings),
      window_(window),
      loop_(loop),
      pictures_(settings.resources_folder),
      alerts_(window.window()),
      sharing_services_(alerts_, loop, settings.sharing),
      bars_(*this,
            QbRect{0, 0, static_cast<float>(window.width()), static_cast<float>(window.height())}),
      panel_(QbRect{0, 0, static_cast<float>(window.width()), static_cast<float>(window.height())}),
      sharing_(*this, sharing_services_, settings.site_address, true),
      bar_views_(window, pictures_, bars_),
      panel_view_(window, pictures_, panel_),
      pointer_(*this, window.width(), window.height()),
      self_(std::make_shared<WindowController*>(this)) {
  install_window_style();
  const double w = window.width(), h = window.height();
  window_.set_page_frame({0, kPageTop, w, h - kPageBottomMargin - kPageTop}, 0);
  bars_.select_tab(0, false);
  bar_views_.sync();
  build_page_cover();
  build_splash();
  connect_input();
  // A tab pressed while the page could not be loaded tries it again, as F5 does.
  bars_.retry_failed_page = [this] { return web_ui().reload_failed_page(); };
  window_.on_key_first = [this](guint key) { return key == GDK_KEY_Escape && answer_escape(); };
  window_.on_key = [this](guint key) {
    if (key == GDK_KEY_F5) return web_ui().reload_failed_page() || refresh_page_under_pointer();
    return false;
  };
  window_.on_close = [this] { request_quit(); };
  // A minimised window is the desktop's inactive app: the core pauses until it comes back.
  g_signal_connect(window_.window(), "window-state-event",
                   platform::signal_handler(
                       +[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
                         auto* controller = static_cast<WindowController*>(self);
                         if (!(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
                         const bool inactive = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
                         if (shell::FrameLoop* loop = controller->frame_loop()) {
                           if (inactive) {
                             loop->stop_graphics();
                           } else {
                             loop->start_graphics();
                           }
                         }
                         return FALSE;
                       }),
                   this);
  sharing_services_.on_settled = [this] { sync_compose(); };
  panel_view_.camera_stopped = [this] { return old_frame_shows(); };
}

WindowController::~WindowController() {
  window_.on_key_first = nullptr;
  window_.on_key = nullptr;
  window_.on_close = nullptr;
  sharing_services_.on_settled = nullptr;
  if (wheel_rest_) g_source_remove(wheel_rest_);
  GtkWidget* area = window_.gl_view().widget();
  g_signal_handlers_disconnect_by_data(area, this);
  g_signal_handlers_disconnect_by_data(window_.window(), this);
  if (zoom_) g_object_unref(zoom_);
  if (rotate_) g_object_unref(rotate_);
  compose_.reset();
  if (splash_ && window_.contains(splash_)) window_.remove_view(splash_);
  gtk_container_remove(GTK_CONTAINER(window_.overlay()), page_cover_);
}

void WindowController::set_core(Tervala* core) {
  AppController::set_core(core);
  bars_.set_core(core);
  panel_.set_core(core);
}

void WindowController::present_frame(const gl::GlContext& view) {
  if (!view.is_current()) {
    // Another GL context took the thread (the page's engine drawing with GL in this process):
    // what was drawn went elsewhere, so nothing true can be shown.
    if (!foreign_context_reported_) {
      std::cerr << "The GL view's context is not current; its frames cannot be shown\n";
      foreign_context_reported_ = true;
    }
    return;
  }
  window_.gl_view().present();
}

void WindowController::build_splash() {
  const int w = window_.width(), h = window_.height();
  splash_ = gtk_fixed_new();
  const std::string picture = splash_picture(h);
  g_object_set_data_full(G_OBJECT(splash_), "vexel-picture", g_strdup(picture.c_str()), g_free);
  g_signal_connect(
      splash_, "draw", platform::signal_handler(+[](GtkWidget* view, cairo_t* cr, gpointer self) {
        auto* controller = static_cast<WindowController*>(self);
        const auto* name =
            static_cast<const char*>(g_object_get_data(G_OBJECT(view), "vexel-picture"));
        controller->pictures_.paint_stretched(cr, name, 0, 0, gtk_widget_get_allocated_width(view),
                                              gtk_widget_get_allocated_height(view));
        return FALSE;
      }),
      this);
  GtkWidget* label = gtk_label_new(platform::shell_upper_case("Downloading resources...").c_str());
  gtk_style_context_add_class(gtk_widget_get_style_context(label), kSplashLabelClass);
  // 300 x 20, its centre at half the width and three quarters of the height.
  gtk_widget_set_size_request(label, 300, 20);
  gtk_fixed_put(GTK_FIXED(splash_), label, static_cast<int>(std::lround(w / 2.0 - 150)),
                static_cast<int>(std::lround(h * 0.75 - 10)));
  // A picture takes no touches: they reach the views below.
  window_.add_view(splash_, {0, 0, static_cast<double>(w), static_cast<double>(h)}, true);
}

void WindowController::build_page_cover() {
  // While the camera stands still, the GL view holds the last frame of a screen that has
  // ended, its texts cut by the bars. Until the page paints its frame (while it loads, or when
  // it could not be loaded), a plain dark cover lies there instead, under every page view.
  page_cover_ = gtk_event_box_new();
  g_signal_connect(page_cover_, "draw",
                   platform::signal_handler(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_set_source_rgb(cr, 0, 0, 0);
                     cairo_paint(cr);
                     return FALSE;
                   }),
                   nullptr);
  page_message_ = gtk_label_new(kLoadFailureText);
  gtk_style_context_add_class(gtk_widget_get_style_context(page_message_), kPageMessageClass);
  gtk_label_set_line_wrap(GTK_LABEL(page_message_), TRUE);
  gtk_label_set_justify(GTK_LABEL(page_message_), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(page_message_), 1);
  // The failure may leave no footer and no title-bar button (the page had hidden them for its
  // form): without a way to click, only a person who knows F5 would get on.
  page_retry_ = gtk_button_new_with_label(kTryAgainText);
  gtk_widget_set_halign(page_retry_, GTK_ALIGN_CENTER);
  gtk_widget_set_focus_on_click(page_retry_, FALSE);
  g_signal_connect(page_retry_, "clicked", platform::signal_handler(+[](GtkButton*, gpointer self) {
                     util::guarded("try again", [&] {
                       static_cast<WindowController*>(self)->web_ui().reload_failed_page();
                     });
                   }),
                   this);
  retry_guard_.guard(page_retry_);
  page_failure_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_widget_set_margin_start(page_failure_, 20);
  gtk_widget_set_margin_end(page_failure_, 20);
  gtk_widget_set_valign(page_failure_, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(page_failure_), page_message_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(page_failure_), page_retry_, FALSE, FALSE, 0);
  gtk_widget_show(page_message_);
  gtk_widget_show(page_retry_);
  gtk_container_add(GTK_CONTAINER(page_cover_), page_failure_);
  // Not placed by the window: it takes the page's frame, as the page's views do.
  gtk_overlay_add_overlay(window_.overlay(), page_cover_);
  gtk_overlay_reorder_overlay(window_.overlay(), page_cover_, 0);
  gtk_widget_set_no_show_all(page_cover_, TRUE);
  gtk_widget_set_no_show_all(page_failure_, TRUE);
}

void WindowController::show_load_failure(bool shown) {
  gtk_widget_set_visible(page_failure_, shown);
  if (shown) {
    // The page's view that failed stays, clear, over the cover and would take the clicks meant
    // for its button: the cover goes over it, under the bars, until a new load starts.
    window_.raise(page_cover_);
    bring_bars_to_front();
    retry_guard_.changed();
    // The splash's "Downloading resources..." would promise what is not coming.
    fade_out_splash();
  } else {
    gtk_overlay_reorder_overlay(window_.overlay(), page_cover_, 0);
  }
}

void WindowController::fade_out_splash() {
  if (!splash_ || splash_fading_ || !window_.contains(splash_)) return;
  splash_fading_ = true;
  sync_page_cover();
  const auto remove = [this] {
    window_.remove_view(splash_);
    splash_ = nullptr;
    panel_view_.sync();
  };
  // Under the panel, which dims it, the splash goes at once: beside the page's frame the window
  // kept showing it whole until its fade had ended, then plain dark.
  if (panel_view_.shown()) {
    remove();
    return;
  }
  window_.animate(splash_, window_.frame(splash_), 0, kSplashFadeSeconds, remove);
}

bool WindowController::old_frame_shows() const {
  // A whole splash hides the GL view's old frame itself; as it fades, the frame would show.
  return camera_stopped_ && (!splash_ || splash_fading_);
}

void WindowController::sync_page_cover() {
  // Not under a whole splash: there the cover would cut a black field out of it between the
  // splash's strips.
  gtk_widget_set_visible(page_cover_, old_frame_shows());
}

void WindowController::hide_ui() {
  AppController::hide_ui();
  // The camera view is what the user looks at now, even when the page never showed (it could
  // not load): the splash must not stay over it.
  fade_out_splash();
}

void WindowController::bring_bars_to_front() {
  bar_views_.raise();
  if (splash_ && !splash_fading_) window_.raise(splash_);
  // The panel is modal: neither a page shown while it is up nor the splash may cover it.
  panel_view_.raise();
}

void WindowController::stop_camera() {
  camera_stopped_ = true;
  sync_page_cover();
  AppController::stop_camera();
  panel_view_.sync();
}

void WindowController::start_camera() {
  camera_stopped_ = false;
  sync_page_cover();
  AppController::start_camera();
  panel_view_.sync();
}

void WindowController::show_alert(const platform::Alert& alert) {
  const int tag = alert.tag;
  alerts_.show(
      alert,
      [this, tag](int button) {
        // The failure's line lay under the alert: its button is new to the pointer now, and a
        // second click meant for the alert must not load the page again.
        if (gtk_widget_get_visible(page_failure_)) retry_guard_.changed();
        answer_alert(tag, button);
      },
      escape_answer(alert));
}

bool WindowController::answer_escape() {
  if (alerts_.open_count() > 0) {
    alerts_.cancel_top();
    return true;
  }
  if (panel_view_.answer_escape()) return true;
  // The page answers its own questions on Escape, but hears the key only while one of its
  // views has the focus: with the bars or the GL view holding it, the page is told here. The
  // focused view still has the key.
  if (!window_.page_has_focus()) evaluate_javascript(kEscapeToPageScript, nullptr);
  return false;
}

bool WindowController::refresh_page_under_pointer() {
  // The page's view has the key only after a click into it; F5 with the pointer over the page
  // is the pull whichever view has the key.
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_.overlay()));
  if (!gdk_window) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  int x = 0, y = 0;
  gdk_window_get_device_position(gdk_window, pointer, &x, &y, nullptr);
  const platform::ViewFrame& page = window_.page_frame();
  const bool over_page = x >= page.x && x < page.x + page.w && y >= page.y && y < page.y + page.h;
  shell::UserInterfaceWebView& ui = web_ui().web_ui();
  if (!over_page || !ui.has_web_view() || !ui.refreshable()) return false;
  ui.reload_table_view_data_source();
  return true;
}

void WindowController::compose_alert_answered() {
  sharing_.on_compose_alert_dismissed();
  sync_compose();
}

void WindowController::set_gesture_recognizers(bool attached) {
  pointer_.set_gestures_enabled(attached);
}

void WindowController::update_title_bar(const std::string& title, bool has_back, bool has_cancel,
                                        bool has_done,
                                        const std::optional<std::string>& right_item) {
  bars_.update_title_bar(title, has_back, has_cancel, has_done, right_item);
  bar_views_.sync();
}

void WindowController::set_title_label(const std::string& text) {
  bars_.set_title_label(text);
  bar_views_.sync();
}

void WindowController::show_progress(bool visible, const std::string& message, double value) {
  const bool was_shown = panel_view_.shown();
  panel_.show_progress(visible, message, value);
  panel_view_.sync();
  // The panel hides the bars under it. The footer leaves with the page as a creation opens,
  // just before the panel goes: it must not slide over the creation for the rest of its move.
  if (was_shown && !panel_view_.shown()) bar_views_.finish_moves();
}

void WindowController::share(const std::string& link_path, const std::string& screenshot_path,
                             const std::string& text) {
  sharing_.share(link_path, screenshot_path, text);
  sync_compose();
}

void WindowController::sync_compose() {
  if (!compose_) {
    if (auto* screen = sharing_.compose_screen()) {
      compose_ = std::make_unique<ComposeDialog>(window_.window(), screen->shared_from_this());
      compose_->on_changed = [this] { sync_compose(); };
    }
    return;
  }
  if (compose_->sync()) return;
  // Dismissed: the dialog goes on a later turn, not inside its own signal.
  loop_.post([self = std::weak_ptr<WindowController*>(self_)] {
    const auto alive = self.lock();
    if (alive && (*alive)->compose_ && !(*alive)->compose_->screen().presented()) {
      (*alive)->compose_.reset();
    }
  });
}

void WindowController::select_tab(int index, bool call_ui) {
  bars_.select_tab(index, call_ui);
  bar_views_.sync();
}

void WindowController::show_footer() {
  bars_.show_footer();
  bar_views_.sync();
}

void WindowController::hide_footer() {
  bars_.hide_footer();
  bar_views_.sync();
}

void WindowController::set_search_placeholder(const std::string& text) {
  bars_.set_search_placeholder(text);
  bar_views_.sync();
}

void WindowController::show_search(bool focus, int scope_index) {
  bars_.show_search(focus, scope_index);
  bar_views_.sync();
}

void WindowController::hide_search() {
  bars_.hide_search();
  bar_views_.sync();
}

void WindowController::clear_search_bar() {
  bars_.clear_search_bar();
  bar_views_.sync();
}

void WindowController::set_network_activity_indicator(bool visible) {
  // The desktop's busy pointer stands in for the status bar's activity indicator.
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_.window()));
  if (!gdk_window) return;
  GdkCursor* cursor =
      visible ? gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), "progress") : nullptr;
  gdk_window_set_cursor(gdk_window, cursor);
  if (cursor) g_object_unref(cursor);
}

void WindowController::connect_input() {
  GtkWidget* area = window_.gl_view().widget();
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                  GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK |
                                  GDK_SMOOTH_SCROLL_MASK | GDK_TOUCHPAD_GESTURE_MASK);
  g_signal_connect(area, "button-press-event", G_CALLBACK(&WindowController::on_button), this);
  g_signal_connect(area, "button-release-event", G_CALLBACK(&WindowController::on_button), this);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(&WindowController::on_motion), this);
  g_signal_connect(area, "scroll-event", G_CALLBACK(&WindowController::on_scroll), this);
  g_signal_connect(area, "grab-broken-event", G_CALLBACK(&WindowController::on_grab_broken), this);

  zoom_ = gtk_gesture_zoom_new(area);
  g_signal_connect(zoom_, "begin",
                   platform::signal_handler(+[](GtkGesture*, GdkEventSequence*, gpointer self) {
                     static_cast<WindowController*>(self)->pointer_.touchpad_pinch(
                         1, shell::GestureState::began);
                   }),
                   this);
  g_signal_connect(zoom_, "scale-changed",
                   platform::signal_handler(+[](GtkGestureZoom*, gdouble scale, gpointer self) {
                     static_cast<WindowController*>(self)->pointer_.touchpad_pinch(
                         scale, shell::GestureState::changed);
                   }),
                   this);
  g_signal_connect(
      zoom_, "end",
      platform::signal_handler(+[](GtkGesture* gesture, GdkEventSequence*, gpointer self) {
        static_cast<WindowController*>(self)->pointer_.touchpad_pinch(
            gtk_gesture_zoom_get_scale_delta(GTK_GESTURE_ZOOM(gesture)),
            shell::GestureState::ended);
      }),
      this);
  rotate_ = gtk_gesture_rotate_new(area);
  g_signal_connect(rotate_, "begin",
                   platform::signal_handler(+[](GtkGesture*, GdkEventSequence*, gpointer self) {
                     static_cast<WindowController*>(self)->pointer_.touchpad_rotation(
                         0, shell::GestureState::began);
                   }),
                   this);
  g_signal_connect(
      rotate_, "angle-changed",
      platform::signal_handler(+[](GtkGestureRotate*, gdouble, gdouble delta, gpointer self) {
        static_cast<WindowController*>(self)->pointer_.touchpad_rotation(
            delta, shell::GestureState::changed);
      }),
      this);
  g_signal_connect(
      rotate_, "end",
      platform::signal_handler(+[](GtkGesture* gesture, GdkEventSequence*, gpointer self) {
        static_cast<WindowController*>(self)->pointer_.touchpad_rotation(
            gtk_gesture_rotate_get_angle_delta(GTK_GESTURE_ROTATE(gesture)),
            shell::GestureState::ended);
      }),
      this);
}

gboolean WindowController::on_button(GtkWidget*, GdkEventButton* event, gpointer self_pointer) {
  auto* self = static_cast<WindowController*>(self_pointer);
  // A double click's extra press events are no further touches.
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return FALSE;
  const PointerGestures::Button button =
      event->button == GDK_BUTTON_PRIMARY     ? PointerGestures::Button::left
      : event->button == GDK_BUTTON_SECONDARY ? PointerGestures::Button::right
                                              : PointerGestures::Button::other;
  util::guarded("pointer", [&] {
    if (event->type == GDK_BUTTON_PRESS) {
      self->pointer_.press(button, event->x, event->y);
    } else {
      self->pointer_.release(button, event->x, event->y);
    }
  });
  return TRUE;
}

gboolean WindowController::on_motion(GtkWidget*, GdkEventMotion* event, gpointer self_pointer) {
  auto* self = static_cast<WindowController*>(self_pointer);
  util::guarded("pointer", [&] { self->pointer_.motion(event->x, event->y); });
  return TRUE;
}

gboolean WindowController::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self_pointer) {
  auto* self = static_cast<WindowController*>(self_pointer);
  double steps = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      steps = -1;
      break;
    case GDK_SCROLL_DOWN:
      steps = 1;
      break;
    case GDK_SCROLL_SMOOTH:
      steps = event->delta_y;
      break;
    default:
      return FALSE;
  }
  util::guarded("wheel", [&] { self->pointer_.scroll(steps); });
  if (self->wheel_rest_) g_source_remove(self->wheel_rest_);
  self->wheel_rest_ = g_timeout_add(
      static_cast<guint>(kWheelPinchRestSeconds * 1000),
      +[](gpointer p) -> gboolean {
        auto* controller = static_cast<WindowController*>(p);
        controller->wheel_rest_ = 0;
        util::guarded("wheel", [&] { controller->pointer_.end_wheel_pinch(); });
        return G_SOURCE_REMOVE;
      },
      self);
  return TRUE;
}

gboolean WindowController::on_grab_broken(GtkWidget*, GdkEvent*, gpointer self_pointer) {
  auto* self = static_cast<WindowController*>(self_pointer);
  util::guarded("pointer", [&] { self->pointer_.cancel(); });
  return FALSE;
}

void WindowController::on_touch(shell::TouchPhase phase, double x, double y) {
  if (shell::FrameLoop* loop = frame_loop()) loop->on_touch(phase, x, y);
}

void WindowController::on_pan(double x, double y, double translation_x, double translation_y,
                              shell::GestureState state) {
  if (shell::FrameLoop* loop = frame_loop())
    loop->on_pan(x, y, translation_x, translation_y, state);
}

void WindowController::on_pinch(double scale, shell::GestureState state) {
  if (shell::FrameLoop* loop = frame_loop()) loop->on_pinch(scale, state);
}

void WindowController::on_rotation(double radians, shell::GestureState state) {
  if (shell::FrameLoop* loop = frame_loop()) loop->on_rotation(radians, state);
}

}  // namespace desktop
