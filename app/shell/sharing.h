// Sharing a placement or a creation: a link to the product site, a text and, when there is
// one, the screenshot. The platform's activity sheet when it has one; otherwise an action
// sheet choosing Facebook or Twitter, then that network's composer, the social-network kit's
// dialog, or for Facebook the app's own compose screen. Shares the user completed are
// recorded as analytics social events. Main thread only; completions that arrive after this
// object is gone are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/facebook_share_view_controller.h"
#include "platform/sharing_services.h"
#include "platform/shell_controller.h"

namespace shell {

// Screenshots larger than this are left out of a share rather than read whole.
constexpr std::uintmax_t kMaxShareImageBytes = 32u << 20;

// The file's bytes when it is a readable PNG or JPEG of at most kMaxShareImageBytes; none for
// an empty path or anything else.
std::optional<platform::ShareImage> load_share_image(const std::string& path);

// The site address followed by the link path (one "/" between them), or the site address
// alone for an empty path. Characters that could end the path or start a query, a fragment
// or another address are percent-encoded.
std::string share_link(const std::string& site_address, const std::string& link_path);

class Sharing {
 public:
  static constexpr const char* kDefaultText = "Just placed a Blockterra world in reality!";

  // phone: the compose screen takes the phone layout. The controller (for alerts) and the
  // services must outlive this object.
  Sharing(platform::ShellController& controller, platform::SharingServices& services,
          std::string site_address, bool phone);
  ~Sharing();
  Sharing(const Sharing&) = delete;
  Sharing& operator=(const Sharing&) = delete;

  // shell_share: link path and screenshot path may be empty.
  void share(const std::string& link_path, const std::string& screenshot_path,
             const std::string& text);

  void on_action_sheet_dismissed(int button_index);
  void share_on_service(platform::SocialService service);
  void share_on_facebook(const std::string& link, const std::string& text,
                         const std::optional<platform::ShareImage>& image);
  void share_on_twitter(const std::string& link, const std::string& text,
                        const std::optional<platform::ShareImage>& image);
  void on_shared(bool success, const std::optional<platform::ShareError>& error,
                 platform::SocialService service);
  void on_shared(bool success, const std::string& service_name);

  const std::string& last_share_uri() const { return last_share_uri_; }
  const std::string& last_share_screenshot() const { return last_share_screenshot_; }
  // The compose screen while it is presented, else null.
  FacebookShareViewController* compose_screen();
  // An alert tagged kComposeScreenAlertTag was answered.
  void on_compose_alert_dismissed();

 private:
  void save_screenshot_to_album();

  platform::ShellController& controller_;
  platform::SharingServices& services_;
  std::string site_address_;
  bool phone_;
  std::string last_share_uri_;
  std::string last_share_screenshot_;
  std::shared_ptr<FacebookShareViewController> compose_screen_;
  // Completions hold this weakly, so they do nothing once the object is gone.
  std::shared_ptr<Sharing*> self_;
};

}  // namespace shell
