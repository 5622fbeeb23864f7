#include "platform/gtk/press_guard.h"

#include <algorithm>

namespace platform {

PressGuard::~PressGuard() {
  for (GtkWidget* button : buttons_) {
    g_signal_handlers_disconnect_by_data(button, this);
    g_object_set_data(G_OBJECT(button), kPressSettlesAtKey, nullptr);
    g_object_weak_unref(G_OBJECT(button), &PressGuard::on_destroyed, this);
  }
}

void PressGuard::guard(GtkWidget* button) {
  buttons_.push_back(button);
  // Before the button's own handler, which starts its click.
  g_signal_connect(button, "button-press-event", G_CALLBACK(&PressGuard::on_press), this);
  g_object_weak_ref(G_OBJECT(button), &PressGuard::on_destroyed, this);
  g_object_set_data(G_OBJECT(button), kPressSettlesAtKey, &settles_at_);
}

void PressGuard::changed() {
  settles_at_ = g_get_monotonic_time() + static_cast<gint64>(kPressSettleSeconds * 1e6);
}

bool PressGuard::settling() const {
  return g_get_monotonic_time() < settles_at_;
}

gboolean PressGuard::on_press(GtkWidget*, GdkEventButton*, gpointer self) {
  return static_cast<PressGuard*>(self)->settling();
}

void PressGuard::on_destroyed(gpointer self_pointer, GObject* button) {
  auto& buttons = static_cast<PressGuard*>(self_pointer)->buttons_;
  buttons.erase(std::remove(buttons.begin(), buttons.end(), reinterpret_cast<GtkWidget*>(button)),
                buttons.end());
}

}  // namespace platform
