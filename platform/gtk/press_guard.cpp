/*
 * The guard keeps one settle deadline, in microseconds of g_get_monotonic_time, which changed()
 * moves forward. Each watched widget carries a pointer to that deadline under kPressSettlesAtKey
 * and a weak reference back to the guard, so a destroyed widget drops out of widgets_ and the
 * destructor only undoes what still lives. A button refuses presses through its button-press-event
 * handler while settling. The window's events are filtered earlier by swallows(), which its owner
 * calls for each event, and window_changed() finds a window's guard through its data key.
 */
#include "platform/gtk/press_guard.h"

#include <algorithm>
#include <utility>

namespace platform {

namespace {

// The data key under which a guarded window carries its guard.
constexpr const char* kWindowGuardKey = "vexel-window-press-guard";

}  // namespace

// Undoes watch() for each widget still alive: the handlers, the deadline pointer, the window key
// only where it names this guard, and the weak reference, so no later callback reaches a freed
// guard.
PressGuard::~PressGuard() {
  for (GtkWidget* widget : widgets_) {
    g_signal_handlers_disconnect_by_data(widget, this);
    g_object_set_data(G_OBJECT(widget), kPressSettlesAtKey, nullptr);
    if (g_object_get_data(G_OBJECT(widget), kWindowGuardKey) == this) {
      g_object_set_data(G_OBJECT(widget), kWindowGuardKey, nullptr);
    }
    g_object_weak_unref(G_OBJECT(widget), &PressGuard::on_destroyed, this);
  }
}

void PressGuard::watch(GtkWidget* widget) {
  widgets_.push_back(widget);
  // The weak reference lets on_destroyed drop the widget before the destructor could touch it.
  g_object_weak_ref(G_OBJECT(widget), &PressGuard::on_destroyed, this);
  // The pointer is to the member itself, so a reader always sees the latest deadline, however
  // often changed() runs.
  g_object_set_data(G_OBJECT(widget), kPressSettlesAtKey, &settles_at_);
}

void PressGuard::guard(GtkWidget* button) {
  watch(button);
  // Before the button's own handler, which starts its click.
  g_signal_connect(button, "button-press-event", G_CALLBACK(&PressGuard::on_press), this);
}

void PressGuard::guard_window(GtkWidget* window) {
  watch(window);
  window_ = window;
  g_object_set_data(G_OBJECT(window), kWindowGuardKey, this);
}

void PressGuard::window_changed(GtkWidget* window) {
  if (!window) return;
  if (auto* guard = static_cast<PressGuard*>(g_object_get_data(G_OBJECT(window), kWindowGuardKey)))
    guard->changed();
}

void PressGuard::changed() {
  // With kPressSettleSeconds at 0.5 the deadline lands 500000 microseconds after now.
  settles_at_ = g_get_monotonic_time() + static_cast<gint64>(kPressSettleSeconds * 1e6);
}

bool PressGuard::settling() const {
  return g_get_monotonic_time() < settles_at_;
}

gboolean PressGuard::on_press(GtkWidget*, GdkEventButton*, gpointer self) {
  // TRUE stops the press before the button's own handler, so no click starts.
  return static_cast<PressGuard*>(self)->settling();
}

bool PressGuard::swallows(const GdkEvent* event) {
  if (!window_ || !event->any.window ||
      gdk_window_get_toplevel(event->any.window) != gtk_widget_get_window(window_)) {
    return false;
  }
  switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
      if (!settling()) return false;
      // Remembered so that swallows() also drops the release that ends this press.
      swallowing_release_ = true;
      return true;
    case GDK_BUTTON_RELEASE:
      // Gives the flag and clears it: only the first release after a swallowed press is swallowed,
      // and a press let through leaves the flag false.
      return std::exchange(swallowing_release_, false);
    default:
      return false;
  }
}

void PressGuard::on_destroyed(gpointer self_pointer, GObject* widget) {
  auto* self = static_cast<PressGuard*>(self_pointer);
  // Cleared so that swallows() never compares against a destroyed window.
  if (self->window_ == reinterpret_cast<GtkWidget*>(widget)) self->window_ = nullptr;
  auto& widgets = self->widgets_;
  widgets.erase(std::remove(widgets.begin(), widgets.end(), reinterpret_cast<GtkWidget*>(widget)),
                widgets.end());
}

}  // namespace platform
