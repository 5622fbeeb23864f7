// The phone's screen on the desktop: a top-level window of the screen's size whose root view
// is a GTK overlay, the GL view at the bottom and every other view over it at a frame in
// points (origin top left, one pixel a point), as the phone lays its views out. A frame may
// reach past the window's edges, as bars do when they slide away. Views the window did not
// place itself (the page's web views) take the page frame. Frames and opacity animate with an
// ease-in curve. While it lives, the window sees GDK's events before GTK does (to hear a close
// request that a modal dialog would hide), and to let its own press guard drop the pointer's
// presses for a moment after what lay over the window went of its own accord (PressGuard::
// window_changed): one window at a time. Main (GTK) thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/gtk/gl_frame_view.h"
#include "platform/gtk/press_guard.h"

namespace platform {

struct ViewFrame {
  double x = 0, y = 0, w = 0, h = 0;
};

class PhoneWindow {
 public:
  // A window titled title, not resizable, width x height points; shown by show().
  PhoneWindow(int width, int height, const std::string& title);
  ~PhoneWindow();
  PhoneWindow(const PhoneWindow&) = delete;
  PhoneWindow& operator=(const PhoneWindow&) = delete;

  void show();
  GtkWindow* window() const { return GTK_WINDOW(window_); }
  GtkOverlay* overlay() const { return GTK_OVERLAY(overlay_); }
  GlFrameView& gl_view() { return gl_view_; }
  int width() const { return gl_view_.width(); }
  int height() const { return gl_view_.height(); }

  // Adds the view above all others at the frame. pass_through: the pointer reaches what lies
  // below, as a picture that takes no touches lets it. opaque: the view covers its whole frame
  // and gets an X window of its own, which the page's engine cannot paint over.
  void add_view(GtkWidget* view, const ViewFrame& frame, bool pass_through = false,
                bool opaque = false);
  // Takes the view out of the window (it is destroyed unless someone holds a reference).
  void remove_view(GtkWidget* view);
  bool contains(GtkWidget* view) const { return views_.count(view) != 0; }
  // Puts the view above all others.
  void raise(GtkWidget* view);

  // Moves the view to the frame and fades it to alpha over seconds (at once for 0 or less),
  // then calls done. A new animation of the same view replaces the running one, whose done is
  // dropped.
  void animate(GtkWidget* view, const ViewFrame& frame, double alpha, double seconds,
               std::function<void()> done = nullptr);
  // Ends the view's running animation at once, where it was going, and calls its done.
  void finish_animation(GtkWidget* view);
  // The frame the view has now (mid-animation too); the page frame for views not placed here.
  ViewFrame frame(GtkWidget* view) const;
  // The page's views move to the frame over seconds.
  void set_page_frame(const ViewFrame& frame, double seconds);
  const ViewFrame& page_frame() const { return page_.now; }
  // Whether the key focus lies in one of the page's views (a view the window did not place).
  bool page_has_focus() const;
  // Some view or the page is still on its way (the frames run on the window's clock).
  bool animating() const { return tick_ != 0; }

  // The user asked to close the window, also while a modal dialog of it is open; it stays
  // until its owner destroys it.
  std::function<void()> on_close;
  // A key pressed in the window, before the view with the focus sees it (for what lies over
  // every view and takes the keys meant for the top, as a modal panel); true when handled, and
  // the focused view then never sees it.
  std::function<bool(guint keyval)> on_key_first;
  // A key pressed in the window and not taken by the view with the focus; true when handled.
  std::function<bool(guint keyval)> on_key;

 private:
  struct Slot {
    ViewFrame now, from, to;
    double alpha_from = 1, alpha_to = 1;
    bool fades = false;
    gint64 start = 0, length = 0;
    bool running = false;
    std::function<void()> done;
  };
  void start(Slot& slot, const ViewFrame& frame, double seconds);
  void ensure_ticking();
  static gboolean on_tick(GtkWidget*, GdkFrameClock*, gpointer self);
  static gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation,
                                    gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_event(GdkEvent* event, gpointer self);
  static gboolean answer_key(const std::function<bool(guint)>& hook, GdkEventKey* event);
  static gboolean on_key_press_first(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);

  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  GlFrameView gl_view_;
  PressGuard press_guard_;
  std::map<GtkWidget*, Slot> views_;
  Slot page_;
  guint tick_ = 0;
};

}  // namespace platform
