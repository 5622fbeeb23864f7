// The host of the web user interface: makes a web view for each showing and loads the page
// into it, gives the page the app's api.js with the initialising calls each time the page
// itself has loaded in the main frame, runs the shell's scripts in it, keeps pull-to-refresh,
// and hands the page's commands and links to its delegate (the controller).
// What the page may ask is outside data: commands ("appcmd://") and links ("realmscope://")
// are taken only from the page's own document (its main frame, of the page address's origin),
// through the message channel of api.js (qb.api.sendCommand, or a click on a link with such an
// address), at a bounded rate. The engine cannot tell which frame starts a navigation, so such
// addresses arriving as navigations are refused, and so is everything past the rate.
// The page gets the device id, the device type, the tab and the position; never a secret.
// Lives for the whole process; the web view exists only while the interface is shown. Main
// thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/web_view.h"

namespace shell {

constexpr const char* kCommandScheme = "appcmd://";

// The setting holding the page's address, and its default: the page of the local service
// (tools/vexel-service) on its default port.
constexpr const char* kUiUrlKey = "blockterra.ui_url";
constexpr const char* kDefaultUiUrl = "http://127.0.0.1:8090/app/";

// The page may send this many commands and links at once, and this many a second after that.
constexpr double kPageMessageBurst = 100;
constexpr double kPageMessagesPerSecond = 50;
// The channel passes at most this many characters of one message, enough for every command
// to be refused whole when it is past the command cap.
constexpr int kMaxPageMessageCharacters = 64 * 1024 + 1;

// The controller's side of the web user interface.
class UserInterfaceWebViewDelegate {
 public:
  virtual ~UserInterfaceWebViewDelegate() = default;
  // The whole command address, percent-unescaped, "appcmd://" included.
  virtual void on_ui_command(const std::string& command) = 0;
  // A link of the app's own scheme the page opened, as the page wrote it.
  virtual void on_link(const std::string& link) = 0;
  // The page itself (not a frame in it) has loaded and been given its script.
  virtual void on_page_loaded() = 0;
  // The page could not be loaded; error: why, in the engine's words.
  virtual void on_page_load_failed(const std::string& error) = 0;
  // The engine's process behind the page has ended: the page is gone from the web view, which
  // stays, clear, until the page is loaded into it again. reason: why, in words ("crashed").
  virtual void on_page_process_ended(const std::string& reason) = 0;
  // The page became visible ("on_loaded"), after its fade when there was one.
  virtual void ui_did_show() = 0;
  virtual void ui_did_hide() = 0;
  virtual std::string device_id() = 0;
  virtual std::string device_type() = 0;
  virtual int tab_index() = 0;
};

class UserInterfaceWebView : private platform::WebViewDelegate {
 public:
  // ui_address: the page's address, "" for the setting kUiUrlKey (read at each showing);
  // version: the app's short version, sent with it as "v"; api_script_path: the app's api.js
  // ("" or unreadable: no injection). The factory must outlive this object.
  UserInterfaceWebView(platform::WebViewFactory& views, std::string ui_address, std::string version,
                       std::string api_script_path);
  ~UserInterfaceWebView() override;
  UserInterfaceWebView(const UserInterfaceWebView&) = delete;
  UserInterfaceWebView& operator=(const UserInterfaceWebView&) = delete;

  // Not owned; null for none.
  void set_delegate(UserInterfaceWebViewDelegate* delegate) { delegate_ = delegate; }

  // A new web view (replacing one still shown) loading the page; the script runs once the page
  // has loaded; animate: the page fades in when it reports itself loaded.
  void restore_ui(bool animate, const std::string& script);
  // Removes the web view; the delegate's ui_did_hide.
  void unload_ui();
  // Loads the page again into the web view there is (after "Yes" in the "UI Error" alert, or
  // a retry of a page that failed to load).
  void load_remote_ui();
  // Stops the page's load under way in the web view there is: whatever its server answers
  // later never shows.
  void stop_loading();
  // The page cannot be shown though no load failed (its process keeps ending): as after a
  // failed load, load_failed() holds until the next load, and the delegate's
  // on_page_load_failed gets the error.
  void fail_page(const std::string& error);
  // The page's "on_loaded": the web view becomes opaque, then ui_did_show.
  void animate_in();
  // api.js and the initialising calls, as one script; nothing when api.js cannot be read.
  void inject_api();
  // Runs the script in the page without waiting for it. on_result, when given, gets the
  // script's result later from the main run loop, never inside this call ("" without a web
  // view).
  void execute_javascript(const std::string& script, platform::ScriptResult on_result = nullptr);
  bool has_web_view() const { return web_view_ != nullptr; }
  // The page itself has finished loading into the web view there is and been given its script.
  bool page_loaded() const { return web_view_ != nullptr && page_loaded_; }
  // The last load of the page into the web view there is failed, and no new one has started.
  bool load_failed() const { return web_view_ != nullptr && load_failed_; }

  // The last position fix, in degrees, metres and metres; handed to the page at once while it
  // is shown and again with every injection.
  void on_location_update(double latitude, double longitude, double altitude, double accuracy);

  void set_refreshable(bool refreshable);
  bool refreshable() const { return refreshable_; }
  bool reloading() const { return reloading_; }
  // The page's refresh has ended.
  void done_loading_table_view_data();
  // The header was pulled: the page is told once until the refresh ends.
  void reload_table_view_data_source();

  const std::string& ui_base_url() const { return ui_base_url_; }
  bool is_map_view_request() const { return is_map_view_request_; }

 private:
  // platform::WebViewDelegate
  bool should_start_load(const std::string& url) override;
  void did_finish_load(const std::string& url) override;
  void did_fail_load(const std::string& url, const std::string& error) override;
  void did_receive_message(const std::string& text, const std::string& url) override;
  void did_pull_to_refresh() override;
  void did_end_web_process(const std::string& reason) override;

  // Takes one request of the page from the rate allowance; false (with one line on standard
  // error for each run of refusals) when the page is past it.
  bool within_rate();

  platform::WebViewFactory& views_;
  std::unique_ptr<platform::WebView> web_view_;
  bool animate_restore_ = false;
  bool is_map_view_request_ = false;
  bool page_loaded_ = false;
  bool load_failed_ = false;
  UserInterfaceWebViewDelegate* delegate_ = nullptr;
  std::string queued_js_command_;
  std::string ui_address_;
  std::string version_;
  std::string api_script_path_;
  std::string ui_base_url_;
  std::string page_origin_;  // of ui_base_url_
  bool reloading_ = false;
  bool refreshable_ = false;
  double lat_ = 0, lon_ = 0, alt_ = 0, accuracy_ = 0;
  double allowance_ = kPageMessageBurst;
  double allowance_time_ = -1;
  bool refusing_ = false;
};

// The page's position call, as sent on every fix while the page is shown.
std::string position_update_script(double latitude, double longitude, double altitude,
                                   double accuracy);

// "scheme://host" with ":port" unless it is the scheme's default, in lower case, as a page's
// location.origin gives it; "" for an address that is not http or https with a host.
std::string page_origin(const std::string& url);

// The address with the app's version added to its query as "v".
std::string versioned_address(const std::string& address, const std::string& version);

// The script that runs in the page's private world (WebView::run_private_script): it passes
// the page's "appcmd" events and its clicks on command and link addresses to the app, while
// the document is of the given origin.
std::string page_channel_script(const std::string& origin);

}  // namespace shell
