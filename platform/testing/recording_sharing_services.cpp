/*
 * Records each sharing request as a line in calls and keeps its arguments and completion callback
 * in public fields. A test can then inspect what was asked and finish the request later by calling
 * the stored callback. Capability queries answer from flags that the test sets, and nothing is
 * presented or sent.
 */
#include "platform/testing/recording_sharing_services.h"

#include <algorithm>

namespace platform {
namespace {

const char* service_name(SocialService service) {
  // Any service other than kFacebook is named twitter.
  return service == SocialService::kFacebook ? "facebook" : "twitter";
}

}  // namespace

void RecordingSharingServices::present_activity_sheet(const std::string& text,
                                                      const std::string& link,
                                                      const std::optional<ShareImage>& image,
                                                      ActivityDone done) {
  calls.push_back("activity_sheet");
  sheet_text = text;
  sheet_link = link;
  sheet_image = image;
  // A later sheet replaces the stored callback, so only the latest one can be completed.
  activity_done = std::move(done);
}

void RecordingSharingServices::save_to_photo_album(const ShareImage& image) {
  calls.push_back("photo_album " + image.path);
}

void RecordingSharingServices::present_action_sheet(const std::string& title,
                                                    const std::vector<std::string>& buttons,
                                                    std::function<void(int)> done) {
  calls.push_back("action_sheet " + title);
  action_buttons = buttons;
  action_done = std::move(done);
}

bool RecordingSharingServices::has_composer(ComposerKind kind, SocialService) {
  // The service is ignored; the composer kind alone chooses which flag answers.
  return kind == ComposerKind::kSocial ? social_composer : tweet_composer;
}

void RecordingSharingServices::present_composer(ComposerKind kind, SocialService service,
                                                const ComposerContent& content,
                                                std::function<void(bool)> done) {
  calls.push_back(std::string("composer ") +
                  (kind == ComposerKind::kSocial ? "social " : "tweet ") + service_name(service));
  composer_content = content;
  composer_done = std::move(done);
}

std::string RecordingSharingServices::activity_type(SocialService service) {
  return std::string("post_to_") + service_name(service);
}

bool RecordingSharingServices::present_native_share_dialog(
    const std::string& text, const std::optional<ShareImage>& image, const std::string& link,
    std::function<void(bool, const std::optional<ShareError>&)> done) {
  // When native_dialog is off, returns false without recording a call or keeping done.
  if (!native_dialog) return false;
  calls.push_back("native_dialog");
  // Reuses composer_content for the dialog's text, image and link, in that order.
  composer_content = {text, image, link};
  dialog_done = std::move(done);
  return true;
}

bool RecordingSharingServices::login_has_permission(const std::string& permission) {
  // A permission counts as held only if the exact string is in granted_permissions.
  return std::find(granted_permissions.begin(), granted_permissions.end(), permission) !=
         granted_permissions.end();
}

void RecordingSharingServices::close_login(bool clear_token) {
  calls.push_back(clear_token ? "close_login clear_token" : "close_login");
  // Clears both login flags, whatever clear_token is.
  open = false;
  opening = false;
}

void RecordingSharingServices::open_login(const std::vector<std::string>& permissions, bool publish,
                                          const std::string& audience, ErrorDone done) {
  std::string line = publish ? "open_login publish" : "open_login read";
  for (const std::string& permission : permissions) line += " " + permission;
  // For example, publish with permissions a and b and audience friends records "open_login publish
  // a b friends"; an empty audience adds nothing.
  calls.push_back(line + (audience.empty() ? "" : " " + audience));
  login_done = std::move(done);
}

void RecordingSharingServices::graph_request(const std::string& graph_path,
                                             const std::map<std::string, std::string>& params,
                                             const std::string& method, ErrorDone done) {
  // Records the method before the path, for example "graph POST me/feed".
  calls.push_back("graph " + method + " " + graph_path);
  graph_params = params;
  graph_done = std::move(done);
}

}  // namespace platform
