// Keeps a pointer press aimed at what a control showed a moment ago from acting on what it
// shows now: for a short settle time after a look changes (a panel's set of buttons, a bar
// button's role or title, a dialog first appearing), the guarded buttons swallow pointer
// presses, so no "clicked" follows. Keys are no pointer press and pass as ever. Main (GTK)
// thread.
#pragma once

#include <gtk/gtk.h>

#include <vector>

namespace platform {

// A person's click is already on its way when a late answer or failure changes what lies
// under the pointer: a reaction time (about a quarter second) plus the time the new look
// takes to be seen. A press inside this time after a change was aimed at the old look.
constexpr double kPressSettleSeconds = 0.5;

// The data key under which a guarded button carries the monotonic time (microseconds,
// g_get_monotonic_time) from which it takes presses again; tests wait for it.
constexpr const char* kPressSettlesAtKey = "vexel-press-settles-at";

class PressGuard {
 public:
  PressGuard() = default;
  ~PressGuard();
  PressGuard(const PressGuard&) = delete;
  PressGuard& operator=(const PressGuard&) = delete;

  // Guards the button from now on; it must outlive the guard or be guarded no longer than it
  // lives (the guard lets go of destroyed buttons itself).
  void guard(GtkWidget* button);
  // The look changed now: presses on the guarded buttons wait out the settle time.
  void changed();
  // Whether a press now would be swallowed.
  bool settling() const;

 private:
  static gboolean on_press(GtkWidget* button, GdkEventButton* event, gpointer self);
  static void on_destroyed(gpointer self, GObject* button);

  std::vector<GtkWidget*> buttons_;
  gint64 settles_at_ = 0;
};

}  // namespace platform
