// The app's own compose screen for a post (shell::FacebookShareViewController) as a dialog on
// the desktop: the picture to post, the comment with its grey placeholder, Post and Cancel.
// Typing, the comment's focus and a click beside it go to the model; sync() follows the model
// and reports when it has been dismissed, after which the dialog is gone. The comment has the
// keys from the start; Ctrl+Return presses Post. Like an alert, its buttons take no press in
// its first moment. Main (GTK) thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "app/shell/facebook_share_view_controller.h"
#include "platform/gtk/press_guard.h"

namespace desktop {

class ComposeDialog {
 public:
  // Shows the screen over the parent; the model is held until the dialog goes.
  ComposeDialog(GtkWindow* parent, std::shared_ptr<shell::FacebookShareViewController> screen);
  ~ComposeDialog();
  ComposeDialog(const ComposeDialog&) = delete;
  ComposeDialog& operator=(const ComposeDialog&) = delete;

  // Brings the dialog to the model; false once the model was dismissed (the dialog is then
  // hidden and may be dropped).
  bool sync();
  // Told after every action of the user here.
  std::function<void()> on_changed;

  const shell::FacebookShareViewController& screen() const { return *screen_; }
  GtkWidget* dialog() const { return dialog_; }
  GtkWidget* comment() const { return comment_; }

 private:
  void changed();
  // Before a change of the comment's text while it shows the placeholder: its editing begins
  // and the placeholder goes, and location is made valid again (at the comment's start). False
  // when the comment shows no placeholder.
  bool leave_placeholder(GtkTextIter* location);
  static void on_response(GtkDialog*, gint response, gpointer self);

  std::shared_ptr<shell::FacebookShareViewController> screen_;
  GtkWidget* dialog_ = nullptr;
  GtkWidget* comment_ = nullptr;
  GtkTextBuffer* buffer_ = nullptr;
  gulong buffer_handler_ = 0;
  // The buffer is being set to the model's comment: no change of the person's.
  bool following_model_ = false;
  platform::PressGuard press_guard_;
};

}  // namespace desktop
