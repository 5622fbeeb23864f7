// Keeps a pointer press aimed at what a control showed a moment ago from acting on what it
// shows now: for a short settle time after a look changes (a panel's set of buttons, a bar
// button's role or title, a dialog first appearing), the guarded buttons swallow pointer
// presses, so no "clicked" follows. A guarded window swallows every pointer press in it for
// that time, for when a panel or an alert goes of its own accord: the press aimed at its
// button would land on what lay under it. Keys are no pointer press and pass as ever. Main
// (GTK) thread.
#pragma once

#include <gtk/gtk.h>

#include <vector>

namespace platform {

// A person's click is already on its way when a late answer or failure changes what lies
// under the pointer: a reaction time (about a quarter second) plus the time the new look
// takes to be seen. A press inside this time after a change was aimed at the old look.
constexpr double kPressSettleSeconds = 0.5;

// The data key under which a guarded button or window carries the monotonic time (microseconds,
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
  // Guards the whole top-level window as guard() does a button, through swallows(), which
  // the window's owner asks for each of GDK's events before GTK sees it: the page's engine
  // takes the pointer's presses in ways the window's own signals do not all see first.
  void guard_window(GtkWidget* window);
  // Whether the event is a pointer press in the guarded window while settling, or the release
  // that ends a press swallowed so, which nothing may then see.
  bool swallows(const GdkEvent* event);
  // The look changed now: presses on the guarded buttons wait out the settle time.
  void changed();
  // What lay over the window went without the person's press on it: the window's own guard,
  // if it has one, changes.
  static void window_changed(GtkWidget* window);
  // Whether a press now would be swallowed.
  bool settling() const;

 private:
  void watch(GtkWidget* widget);
  static gboolean on_press(GtkWidget* button, GdkEventButton* event, gpointer self);
  static void on_destroyed(gpointer self, GObject* widget);

  std::vector<GtkWidget*> widgets_;
  GtkWidget* window_ = nullptr;
  gint64 settles_at_ = 0;
  // A press in the window was swallowed: its release goes too, so that nothing half-acts.
  bool swallowing_release_ = false;
};

}  // namespace platform
