#include "platform/gtk/alert_dialogs.h"

#include <algorithm>
#include <utility>

#include "sdk/core/guarded.h"

namespace platform {

AlertDialogs::~AlertDialogs() {
  for (Open* open : open_) {
    g_signal_handlers_disconnect_by_data(open->dialog, open);
    gtk_widget_destroy(open->dialog);
    delete open;
  }
}

void AlertDialogs::show(const Alert& alert, std::function<void(int button)> answer,
                        std::optional<int> escape_button) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parent_, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_OTHER,
                             GTK_BUTTONS_NONE, "%s", alert.title.c_str());
  if (!alert.message.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             alert.message.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(dialog), alert.title.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  int index = 0;
  if (alert.cancel_button)
    gtk_dialog_add_button(GTK_DIALOG(dialog), alert.cancel_button->c_str(), index++);
  for (const std::string& title : alert.other_buttons) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), title.c_str(), index++);
  }
  const std::optional<int> escape = alert.cancel_button ? std::optional<int>(0) : escape_button;
  auto* open = new Open{this, dialog, escape, std::move(answer)};
  open_.push_back(open);
  g_signal_connect(dialog, "response", G_CALLBACK(&AlertDialogs::on_response), open);
  // The dialog goes only through an answer: closing one without an escape does nothing.
  g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_true), nullptr);
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

bool AlertDialogs::cancel_top() {
  if (open_.empty() || !open_.back()->escape) return false;
  answer(open_.back(), *open_.back()->escape);
  return true;
}

void AlertDialogs::on_response(GtkDialog*, gint response, gpointer open_pointer) {
  auto* open = static_cast<Open*>(open_pointer);
  if (response >= 0) {
    open->owner->answer(open, response);
  } else if (open->escape) {
    // Escape or the window's close button.
    open->owner->answer(open, *open->escape);
  }
}

void AlertDialogs::answer(Open* open, int button) {
  open_.erase(std::find(open_.begin(), open_.end(), open));
  g_signal_handlers_disconnect_by_data(open->dialog, open);
  gtk_widget_destroy(open->dialog);
  std::function<void(int)> answer = std::move(open->answer);
  delete open;
  // Last: the answer may show the next alert, or end the program.
  if (answer) util::guarded("alert answer", [&] { answer(button); });
}

}  // namespace platform
