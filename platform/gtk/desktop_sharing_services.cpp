/*
 * Does the app's sharing on the desktop: shares become share pages opened in the browser through
 * system_services(), with alerts from AlertDialogs telling the user what happened and where a
 * saved picture went. Completions reach their callbacks through settle(), which posts them to the
 * run loop and then calls on_settled; action sheets instead call both straight from the dialog's
 * answer. Callbacks that outlive a call hold a weak pointer made from self_ and do nothing once it
 * has expired. picture_note_ is set by save_to_photo_album, cleared when an action sheet opens,
 * and copied before a browser page is opened, so a later share cannot change an earlier message.
 */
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

// What became of a share page handed to the browser, as the rest of a sentence about it;
// joined: after a first clause, with "and" or "but". then: what the user does there.
std::string opening_sentence(UrlOpening opening, const std::string& page, bool joined,
                             const std::string& then) {
  // The result is the rest of a sentence after its subject; with joined true it begins with a
  // comma and "and" or "but". E.g. with the page " Facebook's share page" and kOpened the text
  // reads "The link is on the clipboard, and Facebook's share page has opened in the browser: post
  // it there."
  switch (opening) {
    case UrlOpening::kOpened:
      return (joined ? ", and" : "") + page + " has opened in the browser: " + then;
    case UrlOpening::kNotOpened:
      return (joined ? ", but" : "") + page +
             " could not be opened: the browser could not be started.";
    case UrlOpening::kNoAnswer:
      break;
  }
  // kNoAnswer, and any value the switch does not list, ends up here: the page may still open, so
  // the then clause is kept.
  return (joined ? ", but" : "") + page +
         " may not have opened: the browser has not answered. If it opens, " + then;
}

std::string with_note(const std::string& message, const std::string& note) {
  // An empty note adds nothing, not even the space.
  return note.empty() ? message : message + " " + note;
}

// The network's name as users know it.
const char* network_name(SocialService service) {
  // Any service other than Twitter is named Facebook.
  return service == SocialService::kTwitter ? "Twitter" : "Facebook";
}

std::string picture_extension(const ShareImage& image) {
  // Fewer than four bytes, or first bytes that do not match, give .jpg.
  const bool png = image.bytes.size() >= 4 && image.bytes[0] == 0x89 && image.bytes[1] == 'P';
  return png ? ".png" : ".jpg";
}

}  // namespace

// dialogs and loop are kept as references and must outlive this object.
DesktopSharingServices::DesktopSharingServices(AlertDialogs& dialogs, RunLoop& loop,
                                               DesktopSharingSettings settings)
    : dialogs_(dialogs), loop_(loop), settings_(std::move(settings)) {}

void DesktopSharingServices::present_activity_sheet(const std::string&, const std::string&,
                                                    const std::optional<ShareImage>&,
                                                    ActivityDone done) {
  // There is no activity sheet here: done always gets false and an empty string, on a later loop
  // turn through settle.
  settle([done = std::move(done)] { done(false, ""); });
}

std::string DesktopSharingServices::pictures_folder() const {
  // A configured folder comes first; otherwise GLib's pictures folder, and when GLib has none,
  // Pictures under the home folder.
  if (!settings_.pictures_folder.empty()) return settings_.pictures_folder;
  const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  return pictures ? pictures : std::string(g_get_home_dir()) + "/Pictures";
}

void DesktopSharingServices::save_to_photo_album(const ShareImage& image) {
  const fs::path folder = pictures_folder();
  std::error_code error;
  // Errors go into error instead of throwing; a folder that could not be made shows up as the
  // failed write below.
  fs::create_directories(folder, error);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  // The stamp is local time as year, month and day digits, a dash, then hour, minute and second
  // digits, so names sort by when they were saved.
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = std::string("Realmscope ") + stamp;
  const std::string extension = picture_extension(image);
  // Never over a picture already there.
  fs::path path = folder / (base + extension);
  // With base.png taken, base-2.png is tried, then base-3.png, each only while the name before it
  // exists, up to base-999.
  for (int n = 2; fs::exists(path, error) && n < 1000; ++n) {
    path = folder / (base + "-" + std::to_string(n) + extension);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.bytes.data()),
            static_cast<std::streamsize>(image.bytes.size()));
  out.close();
  // The stream's state after close reflects a failed open, write or close; the note then names the
  // folder, and last_saved_picture_ keeps its earlier value.
  if (!out) {
    std::cerr << "Could not save the picture to " << path.string() << "\n";
    picture_note_ = "The picture could not be saved in " + folder.string() + ".";
    return;
  }
  last_saved_picture_ = path.string();
  picture_note_ = "The picture was saved to " + last_saved_picture_ + ".";
}

std::string DesktopSharingServices::with_picture_note(const std::string& message) const {
  return with_note(message, picture_note_);
}

void DesktopSharingServices::present_action_sheet(const std::string& title,
                                                  const std::vector<std::string>& buttons,
                                                  std::function<void(int button_index)> done) {
  // A new share: what the last one saved is no news in this one's messages.
  picture_note_.clear();
  Alert sheet;
  sheet.title = title;
  sheet.other_buttons = buttons;
  // Escape answers with the last button, e.g. three buttons give 2; with no buttons Escape does
  // nothing.
  const std::optional<int> cancel =
      buttons.empty() ? std::nullopt : std::optional<int>(static_cast<int>(buttons.size()) - 1);
  dialogs_.show(
      sheet,
      [this, done = std::move(done)](int button) {
        done(button);
        // Here on_settled runs right after done, inside the dialog's answer, not through settle's
        // posted job.
        if (on_settled) on_settled();
      },
      cancel);
}

bool DesktopSharingServices::has_composer(ComposerKind, SocialService service) {
  // Only Twitter gets a composer; the other network is reported as having none.
  return service == SocialService::kTwitter;
}

void DesktopSharingServices::present_composer(ComposerKind, SocialService service,
                                              const ComposerContent& content,
                                              std::function<void(bool posted)> done) {
  const std::string link = content.link.value_or("");
  const std::string page = service == SocialService::kTwitter
                               ? twitter_page(content.initial_text.value_or(""), link)
                               : facebook_page(link);
  // Taken now: another share may have begun by the time the browser answers.
  const std::string network = network_name(service);
  const std::string picture_note = picture_note_;
  open_page(page, [this, network, picture_note, done = std::move(done)](UrlOpening opening) {
    // The composer's answer carries no message: without this the user would not learn that
    // the post is to be made in the browser, or that nothing could be, nor where the picture
    // went.
    Alert alert;
    alert.title = "Result";
    alert.message =
        with_note(network + opening_sentence(opening, "'s share page", false, "post it there."),
                  picture_note);
    alert.other_buttons = {"OK!"};
    // Its button only closes it: Escape may too.
    dialogs_.show(alert, nullptr, 0);
    // done reports true only when the browser was started; the alert is shown either way, before
    // done runs on a later turn.
    const bool opened = opening == UrlOpening::kOpened;
    settle([done, opened] { done(opened); });
  });
}

void DesktopSharingServices::open_page(const std::string& page,
                                       std::function<void(UrlOpening)> done) {
  // done runs only while the weak pointer from self_ still locks; an answer arriving after that is
  // dropped.
  system_services().open_url_then(page, [self = std::weak_ptr<DesktopSharingServices*>(self_),
                                         done = std::move(done)](UrlOpening opening) {
    if (self.lock()) done(opening);
  });
}

std::string DesktopSharingServices::activity_type(SocialService service) {
  return service == SocialService::kTwitter ? "PostToTwitter" : "PostToFacebook";
}

bool DesktopSharingServices::login_is_open() {
  // Login counts as open whenever URLs can be opened at all.
  return system_services().can_open_urls();
}

void DesktopSharingServices::open_login(const std::vector<std::string>&, bool, const std::string&,
                                        ErrorDone done) {
  std::optional<ShareError> error;
  if (!system_services().can_open_urls()) {
    // The error uses domain "desktop" and code 1; otherwise error stays empty and done gets no
    // error.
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
  // Taken now: another share may have begun by the time the browser answers.
  const std::string picture_note = picture_note_;
  const std::string on_clipboard = message.empty()
                                       ? "The link is on the clipboard"
                                       : "Your comment and the link are on the clipboard";
  const std::string what_to_do =
      message.empty() ? "post it there." : "paste them there to post them.";
  open_page(facebook_page(link), [this, picture_note, on_clipboard, what_to_do,
                                  done = std::move(done)](UrlOpening opening) {
    const std::string said = with_note(
        on_clipboard + opening_sentence(opening, " Facebook's share page", true, what_to_do),
        picture_note);
    std::optional<ShareError> error;
    // Each answer clears the unposted message; posted_message_ is only overwritten on success, so
    // it may still hold an earlier share's text.
    unposted_message_.reset();
    if (opening == UrlOpening::kOpened) {
      posted_message_ = said;
    } else {
      error = ShareError{"desktop", 1, said};
      unposted_message_ = said;
    }
    settle([done, error] { done(error); });
  });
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
  // Only the link is sent, percent-encoded, as the u parameter.
  return settings_.facebook_share_page + "?u=" + util::percent_encode(link);
}

std::string DesktopSharingServices::twitter_page(const std::string& text,
                                                 const std::string& link) const {
  // Text and link are encoded separately, so a character such as & in either cannot split the
  // query.
  return settings_.twitter_share_page + "?text=" + util::percent_encode(text) +
         "&url=" + util::percent_encode(link);
}

}  // namespace platform
