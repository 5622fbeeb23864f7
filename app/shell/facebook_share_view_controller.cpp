#include "app/shell/facebook_share_view_controller.h"

#include "platform/analytics.h"
#include "sdk/core/string_util.h"

namespace shell {
namespace {

// The kit's error codes that mean the login is gone, was refused or the user cancelled.
constexpr int kLoginFailedCode = 2;
constexpr int kSessionInvalidCode = 5;
constexpr int kCancelledCode = 7;

}  // namespace

FacebookShareViewController::FacebookShareViewController(platform::ShellController& controller,
                                                         platform::SharingServices& services,
                                                         std::string interface_file)
    : controller_(controller), services_(services), interface_file_(std::move(interface_file)) {}

void FacebookShareViewController::reset_post_message() {
  const auto message = post_params.find("message");
  if (message != post_params.end()) {
    comment_ = message->second;
    comment_grey_ = false;
  } else {
    comment_ = kPlaceholder;
    comment_grey_ = true;
  }
}

void FacebookShareViewController::text_view_did_begin_editing() {
  editing_ = true;
  if (comment_is_placeholder()) {
    comment_.clear();
    comment_grey_ = false;
  }
}

void FacebookShareViewController::text_view_did_end_editing() {
  editing_ = false;
  if (comment_.empty()) reset_post_message();
}

void FacebookShareViewController::touches_began_outside() {
  if (editing_) text_view_did_end_editing();
}

void FacebookShareViewController::post_button_action() {
  // One post at a time: a second press before the first has an answer would send it twice.
  if (posting_) return;
  if (editing_) text_view_did_end_editing();
  if (!comment_is_placeholder() && !comment_.empty()) post_params["message"] = comment_;
  login_then_post();
}

void FacebookShareViewController::login_then_post() {
  posting_ = true;
  const std::string permission = post_image ? "publish_actions" : "publish_stream";
  if (services_.login_is_opening()) services_.close_login(false);
  if (services_.login_is_open() && services_.login_has_permission(permission)) {
    publish_story_with_photo();
    return;
  }
  services_.close_login(false);
  std::weak_ptr<FacebookShareViewController> screen = weak_from_this();
  services_.open_login({permission}, true, "everyone",
                       [screen](const std::optional<platform::ShareError>& error) {
                         if (auto self = screen.lock()) self->on_login_done(error);
                       });
}

void FacebookShareViewController::on_login_done(const std::optional<platform::ShareError>& error) {
  if (error) posting_ = false;
  if (!error) {
    publish_story_with_photo();
  } else if (error->code == kLoginFailedCode || error->code == kSessionInvalidCode ||
             error->code == kCancelledCode) {
    end_after_login_failure();
  } else {
    // Nothing was posted: ending the screen here would throw the typed comment away.
    alert_keeps_screen_ = true;
    controller_.show_alert(
        {"Error",
         util::format("Problem connecting with Facebook: %s", error->description.c_str()),
         std::nullopt,
         {"Okay"},
         kComposeScreenAlertTag});
  }
}

void FacebookShareViewController::alert_dismissed() {
  if (!alert_keeps_screen_) dismiss();
  alert_keeps_screen_ = false;
}

void FacebookShareViewController::end_after_login_failure() {
  services_.close_login(true);
  dismiss();
}

void FacebookShareViewController::publish_story_with_photo() {
  std::string graph_path = "me/feed";
  if (post_image) {
    // The screenshot file's own bytes: the graph endpoint reads PNG and JPEG alike.
    post_params["picture"].assign(post_image->bytes.begin(), post_image->bytes.end());
    graph_path = "me/photos";
  }
  std::weak_ptr<FacebookShareViewController> screen = weak_from_this();
  services_.graph_request(graph_path, post_params, "POST",
                          [screen](const std::optional<platform::ShareError>& error) {
                            if (auto self = screen.lock()) self->on_post_done(error);
                          });
}

void FacebookShareViewController::on_post_done(const std::optional<platform::ShareError>& error) {
  posting_ = false;
  if (!error) {
    // Only a post that went through counts as a share.
    platform::analytics_track_social("Facebook", "share", "");
    show_result(services_.posted_message());
    return;
  }
  if (error->code == kSessionInvalidCode) {
    services_.close_login(true);
    login_then_post();
  } else if (error->code == kCancelledCode || error->code == kLoginFailedCode) {
    end_after_login_failure();
  } else if (const std::optional<std::string> unposted = services_.unposted_message()) {
    // Nothing was posted and another Post may go through: ending the screen here would throw
    // the typed comment away.
    alert_keeps_screen_ = true;
    controller_.show_alert({"Result", *unposted, std::nullopt, {"OK!"}, kComposeScreenAlertTag});
  } else {
    show_result(util::format("error: domain = %s, code = %d", error->domain.c_str(), error->code));
  }
}

void FacebookShareViewController::show_result(const std::string& message) {
  controller_.show_alert({"Result", message, std::nullopt, {"OK!"}, kComposeScreenAlertTag});
  dismiss();
}

void FacebookShareViewController::open_session() {
  std::weak_ptr<FacebookShareViewController> screen = weak_from_this();
  services_.open_login(
      {"user_photos"}, false, "", [screen](const std::optional<platform::ShareError>& error) {
        auto self = screen.lock();
        if (!self || !error) return;
        if (self->services_.login_is_open()) self->services_.close_login(true);
        self->controller_.show_alert(
            {"Error", error->description, std::nullopt, {"OK"}, kComposeScreenAlertTag});
      });
}

}  // namespace shell
