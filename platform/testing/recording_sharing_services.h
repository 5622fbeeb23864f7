// Sharing facilities that record every request as one line and keep each completion for the
// test to answer, so tests drive the user's and the network's side by hand. Main thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/sharing_services.h"

namespace platform {

class RecordingSharingServices : public SharingServices {
 public:
  // What the platform offers.
  bool activity_sheet = false;
  bool social_composer = true;
  bool tweet_composer = true;
  bool takes_links = true;
  bool native_dialog = false;
  bool opening = false;
  bool open = false;
  std::vector<std::string> granted_permissions;
  // What unposted_message() answers.
  std::optional<std::string> unposted;

  // One line per request: "activity_sheet", "photo_album PATH", "action_sheet TITLE",
  // "composer social|tweet facebook|twitter", "native_dialog", "close_login", "close_login
  // clear_token", "open_login publish|read PERMISSION AUDIENCE", "graph METHOD PATH".
  std::vector<std::string> calls;
  // What the last requests carried.
  std::string sheet_text;
  std::string sheet_link;
  std::optional<ShareImage> sheet_image;
  std::vector<std::string> action_buttons;
  ComposerContent composer_content;
  std::map<std::string, std::string> graph_params;

  // The completions still to be answered.
  ActivityDone activity_done;
  std::function<void(int)> action_done;
  std::function<void(bool)> composer_done;
  std::function<void(bool, const std::optional<ShareError>&)> dialog_done;
  ErrorDone login_done;
  ErrorDone graph_done;

  bool has_activity_sheet() override { return activity_sheet; }
  void present_activity_sheet(const std::string& text, const std::string& link,
                              const std::optional<ShareImage>& image, ActivityDone done) override;
  void save_to_photo_album(const ShareImage& image) override;
  void present_action_sheet(const std::string& title, const std::vector<std::string>& buttons,
                            std::function<void(int)> done) override;
  bool has_composer(ComposerKind kind, SocialService service) override;
  bool composer_takes_links(SocialService) override { return takes_links; }
  void present_composer(ComposerKind kind, SocialService service, const ComposerContent& content,
                        std::function<void(bool)> done) override;
  std::string activity_type(SocialService service) override;
  bool present_native_share_dialog(
      const std::string& text, const std::optional<ShareImage>& image, const std::string& link,
      std::function<void(bool, const std::optional<ShareError>&)> done) override;
  bool login_is_opening() override { return opening; }
  bool login_is_open() override { return open; }
  bool login_has_permission(const std::string& permission) override;
  void close_login(bool clear_token) override;
  void open_login(const std::vector<std::string>& permissions, bool publish,
                  const std::string& audience, ErrorDone done) override;
  void graph_request(const std::string& graph_path,
                     const std::map<std::string, std::string>& params, const std::string& method,
                     ErrorDone done) override;
  std::optional<std::string> unposted_message() override { return unposted; }
};

}  // namespace platform
