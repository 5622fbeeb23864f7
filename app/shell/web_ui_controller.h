// The window controller's half of the web user interface: it shows and hides the page over the
// camera surface, carries out the page's commands through the command channel, routes links
// between the core, the page and the pending slot, tells a freshly loaded page the last
// position and a waiting link, and loads the page again when the engine's process behind it
// ends. The controller keeps one for the life of the process and implements WebUiHost for it.
// Main thread only.
#pragma once

#include <optional>
#include <string>

#include "app/shell/command_channel.h"
#include "app/shell/link_router.h"
#include "app/shell/placement_question.h"
#include "app/shell/user_interface_web_view.h"
#include "platform/run_loop.h"
#include "platform/shell_controller.h"
#include "platform/web_view.h"

class Tervala;

namespace shell {

// A position fix: degrees, degrees, metres above sea level, horizontal accuracy in metres.
struct LocationFix {
  double latitude = 0;
  double longitude = 0;
  double altitude = 0;
  double horizontal_accuracy = 0;
};

// What the web user interface needs of the window controller besides its bars.
class WebUiHost : public ShellChrome {
 public:
  // The camera stops while the page covers it.
  virtual void stop_camera() = 0;
  virtual void start_camera() = 0;
  // The footer, the title bar, the search bar and (while visible) the splash go above the page.
  virtual void bring_bars_to_front() = 0;
  // The page is visible: the start-up splash, while it exists, fades out and goes.
  virtual void fade_out_splash() = 0;
  // shown: the page could not be loaded; in the page's place the screen says so and how to try
  // again, and the splash goes. false: a new load has started or the page has gone.
  virtual void show_load_failure(bool shown) = 0;
  virtual int current_tab_index() = 0;
  // A position fix that arrived before the core could take it; none yet.
  virtual std::optional<LocationFix> last_location() = 0;
};

// When the engine's process behind the page ends, the page is loaded again once. Its process
// ending again before that load has finished, or within this many seconds after it, makes the
// page one that could not be loaded, which the user tries again: never a loop of loads.
constexpr double kPageProcessRestartSeconds = 10;

// A load of the page that has neither finished nor failed this many seconds after it started
// (a service that takes the connection and never answers) is stopped and counts as a load that
// failed: the "UI Error" alert and the line with its "Try again", which the footer's tabs, F5
// and the button act on, where a load still under way would leave nothing to press. The
// setting kPageLoadTimeoutKey, a positive number of seconds, replaces it.
constexpr double kPageLoadTimeoutSeconds = 25;
constexpr const char* kPageLoadTimeoutKey = "blockterra.ui_load_timeout";

struct WebUiSettings {
  std::string ui_address;       // the page; "" for the setting kUiUrlKey
  std::string version;          // the app's short version, sent with the page address
  std::string api_script_path;  // the app's api.js
};

class WebUiController : private UserInterfaceWebViewDelegate {
 public:
  // Every reference must outlive this object.
  WebUiController(platform::ShellController& controller, WebUiHost& host,
                  platform::WebViewFactory& views, const WebUiSettings& settings);
  ~WebUiController() override;
  WebUiController(const WebUiController&) = delete;
  WebUiController& operator=(const WebUiController&) = delete;

  // Not owned; null while no core exists.
  void set_core(Tervala* core);

  // The core's shell_show_web_ui and start-up: the camera stops, a new page view loads the
  // page (the script runs once it has loaded), the bars stay on top and the footer shows.
  void show_ui(bool animate, const std::string& script);
  // "close_webview" and the core's shell_hide_ui: the camera starts, the page view goes, and so
  // does the footer.
  void hide_ui();
  // A link from the system or a launch notification.
  void on_uri(const std::string& text) { links_.on_uri(text); }
  // The core has just been initialised by the first camera frame: a pending link is offered.
  void on_core_initialized() { links_.offer_pending_to_core(); }
  // Every position fix.
  void on_location(const LocationFix& fix);
  // The "UI Error" alert was answered; any button but "No" reloads the page.
  void on_ui_error_alert_answer(bool reload);
  // The throw-away alert asked about a link (LinkRouter) was answered.
  void on_throw_away_alert_answer(bool throw_away);
  // An answer about the pending placement came: the link's question, while up, follows it.
  void follow_placement() { link_question_.follow(core_); }
  // The user's way back after a page that failed to load, whatever the alert's answer: the
  // page loads again; false (nothing done) unless the last load of the page failed.
  bool reload_failed_page();

  // The controller's bridge operations on the page (platform::ShellController): the script
  // runs without being waited for and its result reaches on_result later ("" without a page
  // view); false while no page view exists. Pull-to-refresh on or off, and its end.
  bool evaluate_javascript(const std::string& script, platform::ScriptResult on_result);
  void set_refreshable(bool enabled) { web_ui_.set_refreshable(enabled); }
  void end_refreshing() { web_ui_.done_loading_table_view_data(); }

  UserInterfaceWebView& web_ui() { return web_ui_; }
  const LinkRouter& links() const { return links_; }

 private:
  // UserInterfaceWebViewDelegate
  void on_ui_command(const std::string& command) override { channel_.dispatch(command); }
  void on_link(const std::string& link) override { links_.on_uri(link); }
  void on_page_loaded() override;
  void on_page_load_failed(const std::string& error) override;
  void on_page_process_ended(const std::string& reason) override;
  void ui_did_show() override { host_.fade_out_splash(); }
  void ui_did_hide() override {}
  std::string device_id() override;
  std::string device_type() override;
  int tab_index() override { return host_.current_tab_index(); }
  // Tells the host only of a change.
  void show_load_failure(bool shown);
  // Takes the failure's line down and loads the page anew.
  void load_page_again();
  // The deadline of the load just started, replacing any other; its end fails a load still
  // under way.
  void start_load_deadline();
  void stop_load_deadline();
  void on_load_deadline(double seconds);
  void clear_title_bar();

  platform::ShellController& controller_;
  WebUiHost& host_;
  UserInterfaceWebView web_ui_;
  CommandChannel channel_;
  LinkRouter links_;
  PlacementQuestion link_question_;
  Tervala* core_ = nullptr;
  bool failure_shown_ = false;
  // The page is being loaded again after its process ended; when such a load finished (main
  // run loop seconds).
  bool restarting_ = false;
  std::optional<double> restarted_at_;
  // The running load's deadline (0: none), a timer of the loop it was added to.
  platform::RunLoop* deadline_loop_ = nullptr;
  platform::TimerId load_deadline_ = 0;
};

}  // namespace shell
