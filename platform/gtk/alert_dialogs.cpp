#include "platform/gtk/alert_dialogs.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "sdk/core/guarded.h"

namespace platform {

namespace {

// About the room a dialog's frame and padding take beside its text, in points.
constexpr int kDialogSidePoints = 60;
// Narrower than this the text would wrap into a column of single words.
constexpr int kNarrowestTextPoints = 120;

// The dialog's texts wrap, anywhere in a long word too, so that it is no wider than the window
// it belongs to (the phone's alert is always narrower than its screen).
void fit_text_to_width(GtkWidget* dialog, int window_width) {
  std::vector<GtkWidget*> labels;
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* child = children; child; child = child->next) {
    if (!GTK_IS_LABEL(child->data)) continue;
    GtkLabel* label = GTK_LABEL(child->data);
    gtk_label_set_line_wrap(label, TRUE);
    gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
    // The natural width follows the request, not a line of the whole text.
    gtk_label_set_max_width_chars(label, 1);
    labels.push_back(GTK_WIDGET(label));
  }
  g_list_free(children);
  int text_width = std::max(kNarrowestTextPoints, window_width - kDialogSidePoints);
  for (GtkWidget* label : labels) gtk_widget_set_size_request(label, text_width, -1);
  // The theme's frame and padding decide the rest: the text gives up what still sticks out.
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_width(dialog, &minimum, &natural);
  const int excess = std::max(minimum, natural) - window_width;
  if (excess <= 0) return;
  text_width = std::max(kNarrowestTextPoints, text_width - excess);
  for (GtkWidget* label : labels) gtk_widget_set_size_request(label, text_width, -1);
}

}  // namespace

AlertDialogs::~AlertDialogs() {
  for (Open* open : open_) close(open);
}

void AlertDialogs::close(Open* open) {
  g_signal_handlers_disconnect_by_data(open->dialog, open);
  gtk_widget_destroy(open->dialog);
  delete open;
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
  if (parent_) {
    int width = 0, height = 0;
    gtk_window_get_size(parent_, &width, &height);
    fit_text_to_width(dialog, width);
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  int index = 0;
  if (alert.cancel_button)
    gtk_dialog_add_button(GTK_DIALOG(dialog), alert.cancel_button->c_str(), index++);
  for (const std::string& title : alert.other_buttons) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), title.c_str(), index++);
  }
  auto* open = new Open{this, dialog, alert.tag, escape_button, std::move(answer), {}};
  open_.push_back(open);
  for (int i = 0; i < index; ++i) {
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), i)) {
      open->press_guard.guard(button);
    }
  }
  open->press_guard.changed();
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

void AlertDialogs::dismiss(int tag) {
  // Copied: closing one changes the list.
  const std::vector<Open*> open = open_;
  bool closed = false;
  for (Open* o : open) {
    if (o->tag != tag) continue;
    open_.erase(std::find(open_.begin(), open_.end(), o));
    close(o);
    closed = true;
  }
  // A click aimed at the alert's button would land in the window under it.
  if (closed && parent_) PressGuard::window_changed(GTK_WIDGET(parent_));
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
  std::function<void(int)> answer = std::move(open->answer);
  close(open);
  // Last: the answer may show the next alert, or end the program.
  if (answer) util::guarded("alert answer", [&] { answer(button); });
}

}  // namespace platform
