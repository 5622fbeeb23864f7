// The shell's alerts on the desktop: each a dialog over the window with its title, its message
// and its buttons, the cancel button first. The answer is the chosen button's index as the
// phone counts them: 0 for the cancel button when there is one, the other buttons after it.
// Escape, or closing the dialog, answers with the button the alert was shown with for them; an
// alert without one stays until one of its buttons is chosen. A new dialog's buttons take no
// pointer press for a moment: the press was aimed at what lay there before it came. Main (GTK)
// thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/gtk/press_guard.h"
#include "platform/shell_controller.h"

namespace platform {

class AlertDialogs {
 public:
  // parent: the window the dialogs belong to; not owned, must outlive this object.
  explicit AlertDialogs(GtkWindow* parent) : parent_(parent) {}
  // Closes what is still open, without answers.
  ~AlertDialogs();
  AlertDialogs(const AlertDialogs&) = delete;
  AlertDialogs& operator=(const AlertDialogs&) = delete;

  // Shows the alert above the others; answer runs once, after its dialog has gone.
  // escape_button: the button that Escape and closing answer with (the cancel button, 0, or
  // an action sheet's "Cancel", which comes last); none: they do nothing.
  void show(const Alert& alert, std::function<void(int button)> answer,
            std::optional<int> escape_button = std::nullopt);
  // The alert on top answers as Escape does; false when none is open or Escape does nothing.
  bool cancel_top();
  // Closes the open alerts with the tag, without answers; the parent window then takes no
  // pointer press for a moment, as a click aimed at one of their buttons may be on its way.
  void dismiss(int tag);

  std::size_t open_count() const { return open_.size(); }
  // The dialog on top, null when none is open.
  GtkWidget* top() const { return open_.empty() ? nullptr : open_.back()->dialog; }

 private:
  struct Open {
    AlertDialogs* owner;
    GtkWidget* dialog;
    int tag;
    std::optional<int> escape;  // the answer of Escape and closing
    std::function<void(int)> answer;
    PressGuard press_guard;
  };
  static void on_response(GtkDialog* dialog, gint response, gpointer open);
  // The dialog goes, unanswered, and its record with it.
  static void close(Open* open);
  void answer(Open* open, int button);

  GtkWindow* parent_;
  std::vector<Open*> open_;
};

}  // namespace platform
