// The progress panel on the desktop, drawn from the shell's model (shell::ProgressPanel): the
// dimmed window, the white box with its upper-case title and bar, and the Cancel, OK and Retry
// buttons at the model's frames, above every other view while the model has it in the window.
// A title too long for its line wraps, and its type shrinks until the whole text shows.
// Its buttons go to the model; a press in the first moment after the panel appears or changes
// its buttons (a failure that arrives as the person clicks Cancel) is not taken, as it was
// aimed at what was there before. Main (GTK) thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "app/shell/progress_panel.h"
#include "platform/gtk/phone_window.h"
#include "platform/gtk/pictures.h"
#include "platform/gtk/press_guard.h"

namespace desktop {

class ProgressPanelView {
 public:
  // The window, the pictures and the model must outlive the view.
  ProgressPanelView(platform::PhoneWindow& window, platform::Pictures& pictures,
                    shell::ProgressPanel& panel);
  ~ProgressPanelView();
  ProgressPanelView(const ProgressPanelView&) = delete;
  ProgressPanelView& operator=(const ProgressPanelView&) = delete;

  // Brings the view to the model: added on top when the model's panel is in the window, taken
  // out when it is not.
  void sync();
  bool shown() const { return shown_; }
  // Above every other view, while shown.
  void raise();
  // Escape while the panel is shown: its cancel-like button acts as a click on it would,
  // Cancel while the work runs, OK after a failure (never Retry). False while it is not shown;
  // true otherwise, even with no button to press, as nothing under the panel may take it.
  bool answer_escape();
  // Whether the GL view holds an old frame now (the camera stops while the page is up). The
  // panel hides the bars under it; where they and the page's frame leave the GL view open it
  // then draws a plain dark colour, not an old frame with another screen's controls.
  std::function<bool()> camera_stopped;

  GtkWidget* view() const { return view_; }
  GtkWidget* title() const { return title_; }
  GtkWidget* bar() const { return bar_; }
  GtkWidget* cancel_button() const { return cancel_; }
  GtkWidget* ok_button() const { return ok_; }
  GtkWidget* retry_button() const { return retry_; }

 private:
  static gboolean paint(GtkWidget* view, cairo_t* cr, gpointer self);
  GtkWidget* button(const char* title, void (shell::QbProgressView::*click)());
  void place(GtkWidget* child, const QbRect& frame);
  // The title in its room, wrapped, its type as large as lets the whole text fit.
  void place_title(const shell::QbProgressView& panel);

  platform::PhoneWindow& window_;
  platform::Pictures& pictures_;
  shell::ProgressPanel& panel_;
  GtkWidget* view_ = nullptr;
  GtkWidget* title_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GtkWidget* cancel_ = nullptr;
  GtkWidget* ok_ = nullptr;
  GtkWidget* retry_ = nullptr;
  bool shown_ = false;
  // Which buttons show (one bit each: Cancel, OK, Retry); a change is a new look.
  unsigned buttons_shown_ = 0;
  platform::PressGuard press_guard_;
  // What the title was last fitted to: a progress update that changes neither needs no layout.
  std::string fitted_text_;
  QbRect fitted_room_;
};

}  // namespace desktop
