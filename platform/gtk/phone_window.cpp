#include "platform/gtk/phone_window.h"

#include <cmath>
#include <utility>
#include <vector>

#include "sdk/core/guarded.h"

namespace platform {

namespace {

// Ease-in: slow at the start, as the phone's animations of the bars and the page run.
double ease_in(double t) {
  return t * t;
}

double mix(double a, double b, double t) {
  return a + (b - a) * t;
}

// GTK's own handler of GDK's events, as GTK installs it.
void gtk_event_handler(GdkEvent* event, gpointer) {
  gtk_main_do_event(event);
}

}  // namespace

PhoneWindow::PhoneWindow(int width, int height, const std::string& title)
    : gl_view_(width, height) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  gtk_container_add(GTK_CONTAINER(overlay_), gl_view_.widget());
  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(&PhoneWindow::on_child_position),
                   this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&PhoneWindow::on_delete), this);
  // Before the window's own handling, which hands the key to the view with the focus (the
  // search field, the page), and after it.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&PhoneWindow::on_key_press_first), this);
  g_signal_connect_after(window_, "key-press-event", G_CALLBACK(&PhoneWindow::on_key_press), this);
  press_guard_.guard_window(window_);
  page_.now = page_.to = {0, 0, static_cast<double>(width), static_cast<double>(height)};
  // GTK drops a close request for a window whose modal dialog holds the grab (an alert, the
  // share choice, the compose screen): the user would have no way to end the app but to
  // answer it first. Events pass through here on their way to GTK to catch that one.
  gdk_event_handler_set(&PhoneWindow::on_event, this, nullptr);
}

PhoneWindow::~PhoneWindow() {
  gdk_event_handler_set(&gtk_event_handler, nullptr, nullptr);
  if (tick_) gtk_widget_remove_tick_callback(overlay_, tick_);
  g_signal_handlers_disconnect_by_data(overlay_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  // The GL view's area is the owner's (GlFrameView): it leaves before the window goes.
  gtk_container_remove(GTK_CONTAINER(overlay_), gl_view_.widget());
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

void PhoneWindow::show() {
  gtk_widget_show_all(window_);
}

void PhoneWindow::add_view(GtkWidget* view, const ViewFrame& frame, bool pass_through,
                           bool opaque) {
  Slot& slot = views_[view];
  slot.now = slot.to = frame;
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), view);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), view, pass_through);
  gtk_widget_show_all(view);
  if (opaque) {
    // A window of its own on the X server: the page's engine paints its view straight into
    // the window's drawable, over views that share it, but never over another X window.
    gtk_widget_realize(view);
    if (GdkWindow* own = gtk_widget_get_window(view)) gdk_window_ensure_native(own);
  }
}

void PhoneWindow::remove_view(GtkWidget* view) {
  if (views_.erase(view) == 0) return;
  gtk_container_remove(GTK_CONTAINER(overlay_), view);
}

void PhoneWindow::raise(GtkWidget* view) {
  if (gtk_widget_get_parent(view) == overlay_) {
    gtk_overlay_reorder_overlay(GTK_OVERLAY(overlay_), view, -1);
    // An X window of its own is raised on the server as well.
    if (GdkWindow* own = gtk_widget_get_window(view)) gdk_window_raise(own);
  }
}

void PhoneWindow::start(Slot& slot, const ViewFrame& frame, double seconds) {
  slot.from = slot.now;
  slot.to = frame;
  slot.done = nullptr;
  slot.start = g_get_monotonic_time();
  slot.length = static_cast<gint64>(std::max(0.0, seconds) * G_USEC_PER_SEC);
  slot.running = true;
}

void PhoneWindow::animate(GtkWidget* view, const ViewFrame& frame, double alpha, double seconds,
                          std::function<void()> done) {
  const auto found = views_.find(view);
  if (found == views_.end()) return;
  Slot& slot = found->second;
  start(slot, frame, seconds);
  slot.fades = true;
  slot.alpha_from = gtk_widget_get_opacity(view);
  slot.alpha_to = alpha;
  slot.done = std::move(done);
  ensure_ticking();
}

void PhoneWindow::finish_animation(GtkWidget* view) {
  const auto found = views_.find(view);
  if (found == views_.end() || !found->second.running) return;
  found->second.length = 0;
  ensure_ticking();
}

void PhoneWindow::set_page_frame(const ViewFrame& frame, double seconds) {
  start(page_, frame, seconds);
  page_.fades = false;
  ensure_ticking();
}

ViewFrame PhoneWindow::frame(GtkWidget* view) const {
  const auto found = views_.find(view);
  return found == views_.end() ? page_.now : found->second.now;
}

void PhoneWindow::ensure_ticking() {
  if (!tick_) tick_ = gtk_widget_add_tick_callback(overlay_, &PhoneWindow::on_tick, this, nullptr);
  // A zero-length animation ends on this turn, not one frame later.
  on_tick(overlay_, nullptr, this);
}

gboolean PhoneWindow::on_tick(GtkWidget*, GdkFrameClock*, gpointer self_pointer) {
  auto* self = static_cast<PhoneWindow*>(self_pointer);
  const gint64 now = g_get_monotonic_time();
  bool running = false;
  std::vector<std::function<void()>> finished;
  const auto step = [&](Slot& slot, GtkWidget* view) {
    if (!slot.running) return;
    const double t =
        slot.length <= 0 ? 1.0 : std::min(1.0, static_cast<double>(now - slot.start) / slot.length);
    const double e = ease_in(t);
    slot.now = {mix(slot.from.x, slot.to.x, e), mix(slot.from.y, slot.to.y, e),
                mix(slot.from.w, slot.to.w, e), mix(slot.from.h, slot.to.h, e)};
    if (slot.fades && view) gtk_widget_set_opacity(view, mix(slot.alpha_from, slot.alpha_to, e));
    if (t >= 1) {
      slot.running = false;
      if (slot.done) finished.push_back(std::exchange(slot.done, nullptr));
    } else {
      running = true;
    }
  };
  for (auto& [view, slot] : self->views_) step(slot, view);
  step(self->page_, nullptr);
  gtk_widget_queue_resize(self->overlay_);
  if (!running && self->tick_) {
    gtk_widget_remove_tick_callback(self->overlay_, self->tick_);
    self->tick_ = 0;
  }
  // Last: a callback may start another animation, or remove views.
  for (auto& done : finished) util::guarded("window animation", done);
  return self->tick_ ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean PhoneWindow::on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation,
                                        gpointer self_pointer) {
  const auto* self = static_cast<PhoneWindow*>(self_pointer);
  const ViewFrame f = self->frame(child);
  allocation->x = static_cast<int>(std::lround(f.x));
  allocation->y = static_cast<int>(std::lround(f.y));
  allocation->width = std::max(1, static_cast<int>(std::lround(f.w)));
  allocation->height = std::max(1, static_cast<int>(std::lround(f.h)));
  return TRUE;
}

gboolean PhoneWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self_pointer) {
  auto* self = static_cast<PhoneWindow*>(self_pointer);
  if (self->on_close) util::guarded("window close", self->on_close);
  return TRUE;
}

bool PhoneWindow::page_has_focus() const {
  for (GtkWidget* w = gtk_window_get_focus(GTK_WINDOW(window_)); w; w = gtk_widget_get_parent(w)) {
    if (gtk_widget_get_parent(w) == overlay_) return w != gl_view_.widget() && !views_.count(w);
  }
  return false;
}

void PhoneWindow::on_event(GdkEvent* event, gpointer self_pointer) {
  auto* self = static_cast<PhoneWindow*>(self_pointer);
  if (self->press_guard_.swallows(event)) return;
  if (event->type == GDK_DELETE && event->any.window &&
      event->any.window == gtk_widget_get_window(self->window_)) {
    GtkWidget* grab =
        gtk_window_group_get_current_grab(gtk_window_get_group(GTK_WINDOW(self->window_)));
    if (grab && gtk_widget_get_toplevel(grab) != self->window_) {
      on_delete(self->window_, event, self);
      return;
    }
  }
  gtk_main_do_event(event);
}

gboolean PhoneWindow::answer_key(const std::function<bool(guint)>& hook, GdkEventKey* event) {
  if (!hook) return FALSE;
  return util::guarded("window key", false, [&] { return hook(event->keyval); });
}

gboolean PhoneWindow::on_key_press_first(GtkWidget*, GdkEventKey* event, gpointer self_pointer) {
  return answer_key(static_cast<PhoneWindow*>(self_pointer)->on_key_first, event);
}

gboolean PhoneWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self_pointer) {
  return answer_key(static_cast<PhoneWindow*>(self_pointer)->on_key, event);
}

}  // namespace platform
