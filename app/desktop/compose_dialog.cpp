#include "app/desktop/compose_dialog.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <string>

#include "platform/gtk/signal.h"
#include "sdk/core/guarded.h"

namespace desktop {

namespace {

constexpr int kPost = 1;
constexpr int kCancel = 0;
// The picture is shown within this box, keeping its shape.
constexpr int kPictureWidth = 280;
constexpr int kPictureHeight = 200;

GtkWidget* picture_view(const platform::ShareImage& image) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GtkWidget* view = nullptr;
  if (gdk_pixbuf_loader_write(loader, image.bytes.data(), image.bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const double scale = std::min(
        {1.0, kPictureWidth / static_cast<double>(w), kPictureHeight / static_cast<double>(h)});
    GdkPixbuf* shown =
        gdk_pixbuf_scale_simple(pixbuf, std::max(1, static_cast<int>(w * scale)),
                                std::max(1, static_cast<int>(h * scale)), GDK_INTERP_BILINEAR);
    view = gtk_image_new_from_pixbuf(shown);
    g_object_unref(shown);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return view;
}

}  // namespace

ComposeDialog::ComposeDialog(GtkWindow* parent,
                             std::shared_ptr<shell::FacebookShareViewController> screen)
    : screen_(std::move(screen)) {
  dialog_ = gtk_dialog_new_with_buttons(
      "Facebook", parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      "Cancel", kCancel, "Post", kPost, nullptr);
  g_object_ref_sink(dialog_);
  gtk_window_set_position(GTK_WINDOW(dialog_), GTK_WIN_POS_CENTER_ON_PARENT);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog_));
  gtk_container_set_border_width(GTK_CONTAINER(content), 10);
  gtk_box_set_spacing(GTK_BOX(content), 8);
  if (screen_->post_image) {
    if (GtkWidget* picture = picture_view(*screen_->post_image)) {
      gtk_box_pack_start(GTK_BOX(content), picture, FALSE, FALSE, 0);
    }
  }
  comment_ = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(comment_), GTK_WRAP_WORD_CHAR);
  gtk_widget_set_size_request(comment_, kPictureWidth, 80);
  gtk_box_pack_start(GTK_BOX(content), comment_, TRUE, TRUE, 0);
  buffer_ = gtk_text_view_get_buffer(GTK_TEXT_VIEW(comment_));
  gtk_text_buffer_create_tag(buffer_, "placeholder", "foreground", "#a0a0a0", nullptr);

  buffer_handler_ =
      g_signal_connect(buffer_, "changed",
                       platform::signal_handler(+[](GtkTextBuffer* buffer, gpointer self_pointer) {
                         auto* self = static_cast<ComposeDialog*>(self_pointer);
                         GtkTextIter start, end;
                         gtk_text_buffer_get_bounds(buffer, &start, &end);
                         gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
                         self->screen_->set_comment_text(text ? text : "");
                         g_free(text);
                       }),
                       this);
  // The comment has the keys from the start, so its focus alone begins no editing while it
  // shows the placeholder: the hint stays until the person changes the text, and the first
  // letter then takes the placeholder's place.
  g_signal_connect(
      comment_, "focus-in-event",
      platform::signal_handler(+[](GtkWidget*, GdkEvent*, gpointer self_pointer) -> gboolean {
        auto* self = static_cast<ComposeDialog*>(self_pointer);
        if (self->screen_->comment_is_placeholder()) return FALSE;
        util::guarded("compose", [&] { self->screen_->text_view_did_begin_editing(); });
        self->changed();
        return FALSE;
      }),
      this);
  g_signal_connect(buffer_, "insert-text",
                   platform::signal_handler(+[](GtkTextBuffer*, GtkTextIter* location, gchar*, gint,
                                                gpointer self_pointer) {
                     static_cast<ComposeDialog*>(self_pointer)->leave_placeholder(location);
                   }),
                   this);
  g_signal_connect(buffer_, "delete-range",
                   platform::signal_handler(+[](GtkTextBuffer*, GtkTextIter* start,
                                                GtkTextIter* end, gpointer self_pointer) {
                     // The placeholder goes whole, so nothing is left to delete.
                     if (static_cast<ComposeDialog*>(self_pointer)->leave_placeholder(start))
                       *end = *start;
                   }),
                   this);
  g_signal_connect(
      comment_, "focus-out-event",
      platform::signal_handler(+[](GtkWidget*, GdkEvent*, gpointer self_pointer) -> gboolean {
        auto* self = static_cast<ComposeDialog*>(self_pointer);
        util::guarded("compose", [&] { self->screen_->text_view_did_end_editing(); });
        self->changed();
        return FALSE;
      }),
      this);
  // A click beside the comment ends its editing. The comment's own clicks reach the dialog
  // too (the text view handles them in its gestures and lets the event on): they are no
  // touch outside it.
  gtk_widget_add_events(dialog_, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(
      dialog_, "button-press-event",
      platform::signal_handler(+[](GtkWidget*, GdkEvent* event, gpointer self_pointer) -> gboolean {
        auto* self = static_cast<ComposeDialog*>(self_pointer);
        GtkWidget* target = gtk_get_event_widget(event);
        const bool in_comment =
            target && (target == self->comment_ || gtk_widget_is_ancestor(target, self->comment_));
        if (self->screen_->editing() && !in_comment) {
          gtk_window_set_focus(GTK_WINDOW(self->dialog_), nullptr);
          util::guarded("compose", [&] { self->screen_->touches_began_outside(); });
          self->changed();
        }
        return FALSE;
      }),
      this);
  g_signal_connect(dialog_, "response", G_CALLBACK(&ComposeDialog::on_response), this);
  // Closing is Cancel's answer; the dialog goes when its owner drops it.
  g_signal_connect(dialog_, "delete-event", G_CALLBACK(gtk_true), nullptr);
  // It comes on a click in the share choice: a second click there must not post.
  for (int response : {kCancel, kPost}) {
    press_guard_.guard(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog_), response));
  }
  press_guard_.changed();
  sync();
  gtk_widget_show_all(dialog_);
  // The comment has the keys, as in a desktop's compose window: letters typed at once are the
  // comment's, and Space and Return type there instead of pressing Post, which Ctrl+Return
  // presses (only while it takes presses, as its accelerator does).
  GtkAccelGroup* keys = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(dialog_), keys);
  gtk_widget_add_accelerator(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog_), kPost),
                             "activate", keys, GDK_KEY_Return, GDK_CONTROL_MASK, GtkAccelFlags(0));
  gtk_widget_add_accelerator(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog_), kPost),
                             "activate", keys, GDK_KEY_KP_Enter, GDK_CONTROL_MASK,
                             GtkAccelFlags(0));
  g_object_unref(keys);
  gtk_widget_grab_focus(comment_);
}

bool ComposeDialog::leave_placeholder(GtkTextIter* location) {
  if (following_model_ || !screen_->comment_is_placeholder() || screen_->editing()) return false;
  util::guarded("compose", [&] { screen_->text_view_did_begin_editing(); });
  // The buffer follows the model at once, inside the change that is being made: the change's
  // place is made valid again, at the start of the now empty comment.
  g_signal_handler_block(buffer_, buffer_handler_);
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer_, &start, &end);
  gtk_text_buffer_delete(buffer_, &start, &end);
  g_signal_handler_unblock(buffer_, buffer_handler_);
  gtk_text_buffer_get_start_iter(buffer_, location);
  return true;
}

ComposeDialog::~ComposeDialog() {
  g_signal_handlers_disconnect_by_data(buffer_, this);
  g_signal_handlers_disconnect_by_data(comment_, this);
  g_signal_handlers_disconnect_by_data(dialog_, this);
  gtk_widget_destroy(dialog_);
  g_object_unref(dialog_);
}

void ComposeDialog::on_response(GtkDialog*, gint response, gpointer self_pointer) {
  auto* self = static_cast<ComposeDialog*>(self_pointer);
  util::guarded("compose", [&] {
    if (response == kPost) {
      self->screen_->post_button_action();
    } else {
      // Cancel, Escape or the window's close button.
      self->screen_->cancel_button_action();
    }
  });
  self->changed();
}

void ComposeDialog::changed() {
  sync();
  if (on_changed) on_changed();
}

bool ComposeDialog::sync() {
  if (!screen_->presented()) {
    gtk_widget_hide(dialog_);
    return false;
  }
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer_, &start, &end);
  gchar* shown = gtk_text_buffer_get_text(buffer_, &start, &end, FALSE);
  const bool differs = screen_->comment() != (shown ? shown : "");
  g_free(shown);
  g_signal_handler_block(buffer_, buffer_handler_);
  if (differs) {
    following_model_ = true;
    gtk_text_buffer_set_text(buffer_, screen_->comment().c_str(), -1);
    following_model_ = false;
  }
  gtk_text_buffer_get_bounds(buffer_, &start, &end);
  gtk_text_buffer_remove_tag_by_name(buffer_, "placeholder", &start, &end);
  if (screen_->comment_grey()) {
    gtk_text_buffer_apply_tag_by_name(buffer_, "placeholder", &start, &end);
    // The caret waits before the hint, where the first letter goes.
    if (differs) gtk_text_buffer_place_cursor(buffer_, &start);
  }
  g_signal_handler_unblock(buffer_, buffer_handler_);
  // Greyed in its place while a post is under way, so a second press sends nothing twice.
  gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog_), kPost, !screen_->posting());
  return true;
}

}  // namespace desktop
