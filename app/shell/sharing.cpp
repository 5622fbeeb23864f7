/*
 * Builds share links and loads screenshots, then drives a share through the platform's sharing
 * services. share() either presents the activity sheet at once or presents an action sheet whose
 * button index leads through on_action_sheet_dismissed and share_on_service to share_on_facebook
 * or share_on_twitter. share() keeps the link path and screenshot path in members because the
 * action-sheet completion carries only a button index. Every completion captures a weak pointer to
 * self_, so answers that arrive after destruction do nothing. Outcomes end in on_shared, which
 * alerts on errors other than the cancelled code and records successful shares with analytics.
 */
#include "app/shell/sharing.h"

#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/analytics.h"
#include "sdk/core/file_util.h"
#include "sdk/core/string_util.h"

namespace shell {
namespace {

// The native dialog's code that also covers the user cancelling: no alert for it.
constexpr int kDialogCancelledCode = 7;

// Compares the start of the buffer with two fixed prefixes. A buffer shorter than a prefix cannot
// match it, so an empty buffer fails both.
bool has_image_signature(const std::vector<unsigned char>& bytes) {
  static const unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  static const unsigned char kJpeg[] = {0xff, 0xd8, 0xff};
  const auto starts_with = [&bytes](const unsigned char* prefix, size_t size) {
    return bytes.size() >= size && std::memcmp(bytes.data(), prefix, size) == 0;
  };
  return starts_with(kPng, sizeof kPng) || starts_with(kJpeg, sizeof kJpeg);
}

// share_link copies a character unchanged when this returns true and percent-encodes it otherwise.
bool is_path_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("-._~/", c) != nullptr;
}

}  // namespace

// Cheap checks come before any read: an empty path, anything that is not a regular file (a
// directory or a missing path) and a size over the limit all give none. The error_code overloads
// make filesystem failures give none instead of throwing.
std::optional<platform::ShareImage> load_share_image(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kMaxShareImageBytes) return std::nullopt;
  platform::ShareImage image{path, {}};
  // The size is checked again on the bytes actually read, since the file can change between
  // file_size and the read. The signature check then turns away non-image files such as text.
  if (!util::read_regular_file(path, image.bytes) || image.bytes.size() > kMaxShareImageBytes ||
      !has_image_signature(image.bytes)) {
    return std::nullopt;
  }
  return image;
}

std::string share_link(const std::string& site_address, const std::string& link_path) {
  if (link_path.empty()) return site_address;
  std::string link = site_address;
  size_t start = 0;
  // When the site ends with '/', every leading slash of the path is skipped. When neither side has
  // one, one is added. Otherwise the path's own slash joins them.
  if (!link.empty() && link.back() == '/') {
    while (start < link_path.size() && link_path[start] == '/') ++start;
  } else if (link_path[0] != '/') {
    link += '/';
  }
  for (size_t i = start; i < link_path.size(); ++i) {
    const char c = link_path[i];
    if (is_path_character(c)) {
      link += c;
    } else {
      // The cast keeps bytes above 0x7F positive, so each prints as exactly two hex digits; a
      // space becomes %20.
      link += util::format("%%%02X", static_cast<unsigned char>(c));
    }
  }
  return link;
}

// self_ holds this object's address for its whole life. When the destructor releases it, lock()
// fails in every outstanding completion.
Sharing::Sharing(platform::ShellController& controller, platform::SharingServices& services,
                 std::string site_address, bool phone)
    : controller_(controller),
      services_(services),
      site_address_(std::move(site_address)),
      phone_(phone),
      self_(std::make_shared<Sharing*>(this)) {}

Sharing::~Sharing() = default;

void Sharing::share(const std::string& link_path, const std::string& screenshot_path,
                    const std::string& text) {
  // Kept for the action-sheet path: share_on_service and save_screenshot_to_album read them once a
  // button is chosen.
  last_share_uri_ = link_path;
  last_share_screenshot_ = screenshot_path;
  std::weak_ptr<Sharing*> self = self_;
  // The text argument is used only on this path; the action-sheet path picks its own text in
  // share_on_service.
  if (services_.has_activity_sheet()) {
    const std::optional<platform::ShareImage> image = load_share_image(screenshot_path);
    if (image) services_.save_to_photo_album(*image);
    services_.present_activity_sheet(text, share_link(site_address_, link_path), image,
                                     [self](bool completed, const std::string& activity_type) {
                                       const auto alive = self.lock();
                                       if (alive && completed)
                                         (*alive)->on_shared(true, activity_type);
                                     });
    return;
  }
  // Indices 0 and 1 follow this list's order. on_action_sheet_dismissed treats any other index,
  // including Cancel, as sharing nothing.
  services_.present_action_sheet("Share to...", {"Facebook", "Twitter", "Cancel"},
                                 [self](int button_index) {
                                   if (const auto alive = self.lock()) {
                                     (*alive)->on_action_sheet_dismissed(button_index);
                                   }
                                 });
}

void Sharing::save_screenshot_to_album() {
  if (const auto image = load_share_image(last_share_screenshot_)) {
    services_.save_to_photo_album(*image);
  }
}

void Sharing::on_action_sheet_dismissed(int button_index) {
  // Only a chosen network keeps the screenshot: a cancelled share leaves no picture behind.
  if (button_index == 0 || button_index == 1) save_screenshot_to_album();
  if (button_index == 0) {
    share_on_service(platform::SocialService::kFacebook);
  } else if (button_index == 1) {
    share_on_service(platform::SocialService::kTwitter);
  }
}

// The text is the default only when the share had no link path; otherwise it is empty and the link
// carries the share. The screenshot is read again from its stored path.
void Sharing::share_on_service(platform::SocialService service) {
  const std::string link = share_link(site_address_, last_share_uri_);
  const std::string text = last_share_uri_.empty() ? kDefaultText : "";
  const std::optional<platform::ShareImage> image = load_share_image(last_share_screenshot_);
  if (service == platform::SocialService::kFacebook) {
    share_on_facebook(link, text, image);
  } else {
    share_on_twitter(link, text, image);
  }
}

// Tries three presenters in order: the platform's social composer, the native share dialog, and
// then the app's own compose screen, kept in compose_screen_.
void Sharing::share_on_facebook(const std::string& link, const std::string& text,
                                const std::optional<platform::ShareImage>& image) {
  using platform::SocialService;
  std::weak_ptr<Sharing*> self = self_;
  if (services_.has_composer(platform::ComposerKind::kSocial, SocialService::kFacebook)) {
    platform::ComposerContent content;
    // A composer that takes links gets only the link; one that does not gets only the text.
    if (services_.composer_takes_links(SocialService::kFacebook)) {
      content.link = link;
    } else {
      content.initial_text = text;
    }
    content.image = image;
    services_.present_composer(
        platform::ComposerKind::kSocial, SocialService::kFacebook, content, [self](bool posted) {
          const auto alive = self.lock();
          if (alive && posted) {
            (*alive)->on_shared(true, std::nullopt, SocialService::kFacebook);
          }
        });
    return;
  }
  // A false return means nothing was presented, so control falls through to the compose screen.
  if (services_.present_native_share_dialog(
          text, image, link,
          [self](bool success, const std::optional<platform::ShareError>& error) {
            if (const auto alive = self.lock()) {
              (*alive)->on_shared(success, error, SocialService::kFacebook);
            }
          })) {
    return;
  }
  // Replaces any earlier compose screen. phone_ picks the interface file.
  compose_screen_ = std::make_shared<FacebookShareViewController>(
      controller_, services_,
      phone_ ? "FacebookShareViewController_iPhone" : "FacebookShareViewController_iPad");
  compose_screen_->view_did_load();
  // Filled once the presentation has completed, after the view has loaded.
  compose_screen_->post_image = image;
  // An empty link is left out of the post parameters. message is always set, possibly to an empty
  // string.
  if (!link.empty()) compose_screen_->post_params["link"] = link;
  compose_screen_->post_params["message"] = text;
}

void Sharing::share_on_twitter(const std::string& link, const std::string& text,
                               const std::optional<platform::ShareImage>& image) {
  using platform::SocialService;
  // Unlike Facebook's composer, either Twitter composer gets the text, image and link together.
  const platform::ComposerKind kind =
      services_.has_composer(platform::ComposerKind::kSocial, SocialService::kTwitter)
          ? platform::ComposerKind::kSocial
          : platform::ComposerKind::kTweet;
  std::weak_ptr<Sharing*> self = self_;
  services_.present_composer(kind, SocialService::kTwitter, {text, image, link},
                             [self](bool posted) {
                               const auto alive = self.lock();
                               if (alive && posted) {
                                 (*alive)->on_shared(true, std::nullopt, SocialService::kTwitter);
                               }
                             });
}

// An error ends handling here. The cancelled code shows no alert, any other code shows one with
// the domain and code, and neither is recorded. Without an error, the service is mapped to its
// activity-type name, so an unsuccessful result without an error records nothing.
void Sharing::on_shared(bool success, const std::optional<platform::ShareError>& error,
                        platform::SocialService service) {
  if (error) {
    if (error->code != kDialogCancelledCode) {
      controller_.show_alert(
          {"Result",
           util::format("error: domain = %s, code = %d", error->domain.c_str(), error->code),
           std::nullopt,
           {"OK!"},
           0});
    }
    return;
  }
  on_shared(success, services_.activity_type(service));
}

void Sharing::on_shared(bool success, const std::string& service_name) {
  // A dialog that ended without sharing is no share.
  if (success) platform::analytics_track_social(service_name, "share", "");
}

// A screen that is no longer presented is released here, so callers see null once it is dismissed.
FacebookShareViewController* Sharing::compose_screen() {
  if (compose_screen_ && !compose_screen_->presented()) compose_screen_.reset();
  return compose_screen_.get();
}

void Sharing::on_compose_alert_dismissed() {
  if (compose_screen_) compose_screen_->alert_dismissed();
}

}  // namespace shell
