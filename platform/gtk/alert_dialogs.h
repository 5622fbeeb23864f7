// The shell's alerts on the desktop: each a dialog over the window with its title, its message
// and its buttons, the cancel button first. The answer is the chosen button's index as the
// phone counts them: 0 for the cancel button when there is one, the other buttons after it.
// Escape, or closing the dialog, answers with the cancel button of the alert on top; an alert
// without a cancel button stays until one of its buttons is chosen. Main (GTK) thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <vector>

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
  void show(const Alert& alert, std::function<void(int button)> answer);
  // The alert on top answers with its cancel button; false when none is open or it has none.
  bool cancel_top();

  std::size_t open_count() const { return open_.size(); }
  // The dialog on top, null when none is open.
  GtkWidget* top() const { return open_.empty() ? nullptr : open_.back()->dialog; }

 private:
  struct Open {
    AlertDialogs* owner;
    GtkWidget* dialog;
    bool has_cancel;
    std::function<void(int)> answer;
  };
  static void on_response(GtkDialog* dialog, gint response, gpointer open);
  void answer(Open* open, int button);

  GtkWindow* parent_;
  std::vector<Open*> open_;
};

}  // namespace platform
