// The phone's facilities that sharing goes through: the activity sheet, the photo album, the
// action sheet, the per-network composers, and the social-network kit's native share dialog,
// login and graph requests. What passes to them and what their answers do is the app's; the
// facilities themselves are the platform's. Tests use RecordingSharingServices
// (platform/testing). Main thread only; every completion runs later on the main thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The service codes the shell passes around.
enum class SocialService { kTwitter = 0, kFacebook = 1 };

// An image file read for sharing: its path and its encoded bytes (JPEG or PNG).
struct ShareImage {
  std::string path;
  std::vector<unsigned char> bytes;
};

// A failure a composer, the native dialog, a login or a graph request reports.
struct ShareError {
  std::string domain;
  int code = 0;
  std::string description;
};

// The network's own composer, or for Twitter the older tweet-only one.
enum class ComposerKind { kSocial, kTweet };

struct ComposerContent {
  std::optional<std::string> initial_text;
  std::optional<ShareImage> image;
  std::optional<std::string> link;
};

class SharingServices {
 public:
  using ActivityDone = std::function<void(bool completed, const std::string& activity_type)>;
  using ErrorDone = std::function<void(const std::optional<ShareError>& error)>;

  virtual ~SharingServices() = default;

  virtual bool has_activity_sheet() = 0;
  // completed: the user shared, through the service activity_type names.
  virtual void present_activity_sheet(const std::string& text, const std::string& link,
                                      const std::optional<ShareImage>& image,
                                      ActivityDone done) = 0;
  virtual void save_to_photo_album(const ShareImage& image) = 0;
  // done gets the index of the button that closed the sheet; the last button is its cancel
  // button.
  virtual void present_action_sheet(const std::string& title,
                                    const std::vector<std::string>& buttons,
                                    std::function<void(int button_index)> done) = 0;

  virtual bool has_composer(ComposerKind kind, SocialService service) = 0;
  // False when the network's composer refuses a link (the text then carries the message).
  virtual bool composer_takes_links(SocialService service) = 0;
  // posted: the user sent it.
  virtual void present_composer(ComposerKind kind, SocialService service,
                                const ComposerContent& content,
                                std::function<void(bool posted)> done) = 0;
  // The platform's name of the network's share activity, as analytics records it.
  virtual std::string activity_type(SocialService service) = 0;

  // The social-network kit. False when it cannot present the dialog (done is then dropped).
  virtual bool present_native_share_dialog(
      const std::string& text, const std::optional<ShareImage>& image, const std::string& link,
      std::function<void(bool success, const std::optional<ShareError>& error)> done) = 0;
  virtual bool login_is_opening() = 0;
  virtual bool login_is_open() = 0;
  virtual bool login_has_permission(const std::string& permission) = 0;
  // clear_token: the stored login token goes too.
  virtual void close_login(bool clear_token) = 0;
  // publish: asks for publish permissions for the audience; else read permissions. The
  // kit's login interface is allowed.
  virtual void open_login(const std::vector<std::string>& permissions, bool publish,
                          const std::string& audience, ErrorDone done) = 0;
  // params: text values; "picture" holds image bytes.
  virtual void graph_request(const std::string& graph_path,
                             const std::map<std::string, std::string>& params,
                             const std::string& method, ErrorDone done) = 0;
  // What the user is told once the last graph request went through: what it did.
  virtual std::string posted_message() { return "Posted successfully."; }
  // When the last graph request failed having posted nothing, in a way another try may mend,
  // what the user is told; none for the kit's errors.
  virtual std::optional<std::string> unposted_message() { return std::nullopt; }
};

}  // namespace platform
