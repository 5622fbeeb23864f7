// The phone's sharing facilities in their desktop forms. GTK has no activity sheet, so shares
// take the action sheet, shown as a dialog. The photo album is the user's pictures folder.
// A network's composer is its web share page, opened in the browser through the system's URL
// opener: the page that takes a text and a link (Twitter's) serves as the composer; the one
// that takes only the link (Facebook's) is reached through the app's own compose screen, whose
// post puts the comment and the link on the clipboard for pasting and opens the page. There is
// no login on the desktop: the web page logs its user in itself, and the browser stands in for
// the login (without a URL opener there is no way to the network). Nothing is posted by the
// app; the user posts in the browser, and the messages say so once the opener has answered,
// and where the share's picture was saved. Main (GTK) thread; completions run later on the run
// loop.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "platform/gtk/alert_dialogs.h"
#include "platform/run_loop.h"
#include "platform/sharing_services.h"
#include "platform/system_services.h"

namespace platform {

struct DesktopSharingSettings {
  // Where shared screenshots are saved; empty: the user's pictures folder.
  std::string pictures_folder;
  std::string facebook_share_page = "https://www.facebook.com/sharer/sharer.php";
  std::string twitter_share_page = "https://twitter.com/intent/tweet";
};

class DesktopSharingServices : public SharingServices {
 public:
  // The dialogs and the loop must outlive this object.
  DesktopSharingServices(AlertDialogs& dialogs, RunLoop& loop, DesktopSharingSettings settings);

  bool has_activity_sheet() override { return false; }
  void present_activity_sheet(const std::string& text, const std::string& link,
                              const std::optional<ShareImage>& image, ActivityDone done) override;
  // Saved under a new name; an image that cannot be written is reported on standard error.
  void save_to_photo_album(const ShareImage& image) override;
  void present_action_sheet(const std::string& title, const std::vector<std::string>& buttons,
                            std::function<void(int button_index)> done) override;

  bool has_composer(ComposerKind kind, SocialService service) override;
  bool composer_takes_links(SocialService) override { return true; }
  // posted: the browser opened the page. Once the opener has answered, an alert says what
  // became of the page, and where the picture went.
  void present_composer(ComposerKind kind, SocialService service, const ComposerContent& content,
                        std::function<void(bool posted)> done) override;
  std::string activity_type(SocialService service) override;

  bool present_native_share_dialog(
      const std::string&, const std::optional<ShareImage>&, const std::string&,
      std::function<void(bool, const std::optional<ShareError>&)>) override {
    return false;
  }
  bool login_is_opening() override { return false; }
  // Open while the desktop has a URL opener.
  bool login_is_open() override;
  bool login_has_permission(const std::string&) override { return true; }
  void close_login(bool) override {}
  void open_login(const std::vector<std::string>& permissions, bool publish,
                  const std::string& audience, ErrorDone done) override;
  void graph_request(const std::string& graph_path,
                     const std::map<std::string, std::string>& params, const std::string& method,
                     ErrorDone done) override;
  // What the last post did: the clipboard and the share page; its error, when the browser did
  // not open the page, leaves the compose screen with its comment.
  std::string posted_message() override { return posted_message_; }
  std::optional<std::string> unposted_message() override { return unposted_message_; }

  // The share pages for a link and a text.
  std::string facebook_page(const std::string& link) const;
  std::string twitter_page(const std::string& text, const std::string& link) const;
  // Told after each completion delivered (the caller's state may have moved on).
  std::function<void()> on_settled;
  // The picture last saved ("" before the first).
  const std::string& last_saved_picture() const { return last_saved_picture_; }

 private:
  std::string pictures_folder() const;
  // The message followed by what became of this share's picture, when it had one.
  std::string with_picture_note(const std::string& message) const;
  // Opens the page in the browser, then tells done what came of it, unless this object has
  // gone by then.
  void open_page(const std::string& page, std::function<void(UrlOpening)> done);
  // Runs the completion on a later turn of the loop, then on_settled.
  void settle(std::function<void()> completion);

  AlertDialogs& dialogs_;
  RunLoop& loop_;
  DesktopSharingSettings settings_;
  std::string last_saved_picture_;
  // Where this share's picture was saved, or that it could not be, as a sentence; "" while
  // the share has none.
  std::string picture_note_;
  std::string posted_message_;
  std::optional<std::string> unposted_message_;
  // Completions still queued when this object goes are dropped.
  std::shared_ptr<DesktopSharingServices*> self_ = std::make_shared<DesktopSharingServices*>(this);
};

}  // namespace platform
