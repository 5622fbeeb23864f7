// The app's own compose screen for a post to Facebook, the last resort when neither the
// platform's composer nor the social-network kit's dialog is there: an image, an editable
// comment, Post and Cancel. Posting logs in through the kit with the publish permission the
// post needs and sends one graph request. A plain model of the screen; the window draws it.
// Main thread only; the kit's completions hold the screen only weakly.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/sharing_services.h"
#include "platform/shell_controller.h"

namespace shell {

// The tag of the screen's alerts, whose answer ends the screen.
constexpr int kComposeScreenAlertTag = 160;

class FacebookShareViewController
    : public std::enable_shared_from_this<FacebookShareViewController> {
 public:
  static constexpr const char* kPlaceholder = "Add your own comment...";

  // interface_file: the layout the screen is built from. The controller and the services
  // must outlive the screen.
  FacebookShareViewController(platform::ShellController& controller,
                              platform::SharingServices& services, std::string interface_file);

  // The post's parameters: "message", "link" and, once posting, "picture".
  std::map<std::string, std::string> post_params;
  // What the image view shows.
  std::optional<platform::ShareImage> post_image;

  void view_did_load() { reset_post_message(); }
  void reset_post_message();

  // The comment view: the user's text, its editing, and a touch outside it.
  void set_comment_text(const std::string& text) { comment_ = text; }
  void text_view_did_begin_editing();
  void text_view_did_end_editing();
  void touches_began_outside();

  void post_button_action();
  void cancel_button_action() { dismiss(); }

  void login_then_post();
  void publish_story_with_photo();
  // Asks for read access to the user's photos; nothing in the app calls it yet.
  void open_session();
  // An alert of this screen was answered: the screen ends, unless the alert was the one of a
  // login that could not be made, which leaves it with its comment for another try.
  void alert_dismissed();

  const std::string& interface_file() const { return interface_file_; }
  const std::string& comment() const { return comment_; }
  bool comment_is_placeholder() const { return comment_grey_ && comment_ == kPlaceholder; }
  bool comment_grey() const { return comment_grey_; }
  bool editing() const { return editing_; }
  // False once dismissed.
  bool presented() const { return presented_; }
  // From Post until the login or the post has answered; Post does nothing meanwhile.
  bool posting() const { return posting_; }

 private:
  void dismiss() { presented_ = false; }
  void on_login_done(const std::optional<platform::ShareError>& error);
  void on_post_done(const std::optional<platform::ShareError>& error);
  void show_result(const std::string& message);
  // The kit has lost or refused the login: forget it and end the screen.
  void end_after_login_failure();

  platform::ShellController& controller_;
  platform::SharingServices& services_;
  std::string interface_file_;
  std::string comment_;
  bool comment_grey_ = false;
  bool editing_ = false;
  bool presented_ = true;
  bool posting_ = false;
  // The alert up now leaves the screen open when answered.
  bool alert_keeps_screen_ = false;
};

}  // namespace shell
