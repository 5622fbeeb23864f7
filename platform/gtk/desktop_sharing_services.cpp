#include "platform/gtk/desktop_sharing_services.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/system_services.h"
#include "sdk/core/string_util.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// The network's name as users know it.
const char* network_name(SocialService service) {
  return service == SocialService::kTwitter ? "Twitter" : "Facebook";
}

std::string picture_extension(const ShareImage& image) {
  const bool png = image.bytes.size() >= 4 && image.bytes[0] == 0x89 && image.bytes[1] == 'P';
  return png ? ".png" : ".jpg";
}

}  // namespace

DesktopSharingServices::DesktopSharingServices(AlertDialogs& dialogs, RunLoop& loop,
                                               DesktopSharingSettings settings)
    : dialogs_(dialogs), loop_(loop), settings_(std::move(settings)) {}

void DesktopSharingServices::present_activity_sheet(const std::string&, const std::string&,
                                                    const std::optional<ShareImage>&,
                                                    ActivityDone done) {
  settle([done = std::move(done)] { done(false, ""); });
}

std::string DesktopSharingServices::pictures_folder() const {
  if (!settings_.pictures_folder.empty()) return settings_.pictures_folder;
  const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  return pictures ? pictures : std::string(g_get_home_dir()) + "/Pictures";
}

void DesktopSharingServices::save_to_photo_album(const ShareImage& image) {
  const fs::path folder = pictures_folder();
  std::error_code error;
  fs::create_directories(folder, error);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = std::string("Realmscope ") + stamp;
  const std::string extension = picture_extension(image);
  // Never over a picture already there.
  fs::path path = folder / (base + extension);
  for (int n = 2; fs::exists(path, error) && n < 1000; ++n) {
    path = folder / (base + "-" + std::to_string(n) + extension);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.bytes.data()),
            static_cast<std::streamsize>(image.bytes.size()));
  out.close();
  if (!out) {
    std::cerr << "Could not save the picture to " << path.string() << "\n";
    picture_note_ = "The picture could not be saved in " + folder.string() + ".";
    return;
  }
  last_saved_picture_ = path.string();
  picture_note_ = "The picture was saved to " + last_saved_picture_ + ".";
}

std::string DesktopSharingServices::with_picture_note(const std::string& message) const {
  return picture_note_.empty() ? message : message + " " + picture_note_;
}

void DesktopSharingServices::present_action_sheet(const std::string& title,
                                                  const std::vector<std::string>& buttons,
                                                  std::function<void(int button_index)> done) {
  // A new share: what the last one saved is no news in this one's messages.
  picture_note_.clear();
  Alert sheet;
  sheet.title = title;
  sheet.other_buttons = buttons;
  const std::optional<int> cancel =
      buttons.empty() ? std::nullopt : std::optional<int>(static_cast<int>(buttons.size()) - 1);
  dialogs_.show(
      sheet,
      [this, done = std::move(done)](int button) {
        done(button);
        if (on_settled) on_settled();
      },
      cancel);
}

bool DesktopSharingServices::has_composer(ComposerKind, SocialService service) {
  return service == SocialService::kTwitter;
}

void DesktopSharingServices::present_composer(ComposerKind, SocialService service,
                                              const ComposerContent& content,
                                              std::function<void(bool posted)> done) {
  const std::string link = content.link.value_or("");
  const std::string page = service == SocialService::kTwitter
                               ? twitter_page(content.initial_text.value_or(""), link)
                               : facebook_page(link);
  const bool opened = system_services().open_url(page);
  // The composer's answer carries no message: without this the user would not learn that the
  // post is to be made in the browser, or that nothing could be, nor where the picture went.
  Alert alert;
  alert.title = "Result";
  alert.message = with_picture_note(
      std::string(network_name(service)) +
      (opened ? "'s share page has opened in the browser: post it there."
              : "'s share page could not be opened: the browser could not be started."));
  alert.other_buttons = {"OK!"};
  // Its button only closes it: Escape may too.
  dialogs_.show(alert, nullptr, 0);
  settle([done = std::move(done), opened] { done(opened); });
}

std::string DesktopSharingServices::activity_type(SocialService service) {
  return service == SocialService::kTwitter ? "PostToTwitter" : "PostToFacebook";
}

bool DesktopSharingServices::login_is_open() {
  return system_services().can_open_urls();
}

void DesktopSharingServices::open_login(const std::vector<std::string>&, bool, const std::string&,
                                        ErrorDone done) {
  std::optional<ShareError> error;
  if (!system_services().can_open_urls()) {
    error = ShareError{"desktop", 1,
                       with_picture_note("the browser could not be started for its share page.")};
  }
  settle([done = std::move(done), error] { done(error); });
}

void DesktopSharingServices::graph_request(const std::string&,
                                           const std::map<std::string, std::string>& params,
                                           const std::string&, ErrorDone done) {
  const auto field = [&params](const char* key) {
    const auto found = params.find(key);
    return found == params.end() ? std::string() : found->second;
  };
  const std::string message = field("message"), link = field("link");
  // The share page takes only the link: the comment waits on the clipboard for pasting.
  const std::string clip = message.empty() ? link : link.empty() ? message : message + "\n" + link;
  if (!clip.empty()) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), clip.c_str(),
                           static_cast<gint>(clip.size()));
  }
  const bool opened = system_services().open_url(facebook_page(link));
  std::optional<ShareError> error;
  if (!opened) error = ShareError{"desktop", 1, "The browser could not be opened."};
  posted_message_ = with_picture_note(
      message.empty()
          ? "The link is on the clipboard, and Facebook's share page has opened in the browser: "
            "post it there."
          : "Your comment and the link are on the clipboard, and Facebook's share page has "
            "opened in the browser: paste them there to post them.");
  settle([done = std::move(done), error] { done(error); });
}

void DesktopSharingServices::settle(std::function<void()> completion) {
  loop_.post(
      [self = std::weak_ptr<DesktopSharingServices*>(self_), completion = std::move(completion)] {
        const auto alive = self.lock();
        if (!alive) return;
        completion();
        if ((*alive)->on_settled) (*alive)->on_settled();
      });
}

std::string DesktopSharingServices::facebook_page(const std::string& link) const {
  return settings_.facebook_share_page + "?u=" + util::percent_encode(link);
}

std::string DesktopSharingServices::twitter_page(const std::string& text,
                                                 const std::string& link) const {
  return settings_.twitter_share_page + "?text=" + util::percent_encode(text) +
         "&url=" + util::percent_encode(link);
}

}  // namespace platform
