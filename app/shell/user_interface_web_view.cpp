/*
 * Hosts the app's web page in a platform web view and carries the traffic between the page and its
 * delegate. restore_ui makes a fresh view and loads the configured address with the version as a
 * query field. did_finish_load accepts only a page of that address's http or https origin. It then
 * installs the message channel, the API script and any queued script, and tells the delegate. Page
 * messages reach the delegate only after that load, only from that origin and within a shared rate
 * allowance. Navigations to the app's schemes are always refused. page_loaded_, load_failed_ and
 * reloading_ are reset by every load, unload and failure.
 */
#include "app/shell/user_interface_web_view.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>
#include <vector>

#include "app/core/page_calls.h"
#include "app/shell/url_links.h"
#include "platform/page_script.h"
#include "platform/run_loop.h"
#include "sdk/core/config_store.h"
#include "sdk/core/file_util.h"

namespace shell {
namespace {

// The app's own script is small; anything near this is not it.
constexpr std::uintmax_t kMaxApiScriptBytes = 4 * 1024 * 1024;
// How much of an address goes into a message.
constexpr size_t kShownAddressBytes = 120;

// Returns false for an empty path, a size that cannot be read, a file over the cap or a failed
// read. The size is checked first, so an oversized file is never read, and text is assigned only
// on success.
bool read_api_script(const std::string& path, std::string& text) {
  if (path.empty()) return false;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kMaxApiScriptBytes) return false;
  std::vector<unsigned char> bytes;
  if (!util::read_regular_file(path, bytes)) return false;
  text.assign(bytes.begin(), bytes.end());
  return true;
}

// The compare ignores ASCII case, so an upper-case link counts as a link here even though
// parse_link refuses it.
bool has_scheme(const std::string& text, const char* scheme) {
  const size_t length = std::char_traits<char>::length(scheme);
  return text.size() >= length && g_ascii_strncasecmp(text.c_str(), scheme, length) == 0;
}

bool is_app_request(const std::string& text) {
  return has_scheme(text, kCommandScheme) || has_scheme(text, kLinkScheme);
}

// What of an address may go into a message: printable ASCII, cut short.
std::string shown(const std::string& text) {
  std::string out;
  // Bytes outside printable ASCII, non-ASCII ones included, become "?". A 200-byte address shows
  // its first 120 bytes followed by "...".
  for (char c : text.substr(0, kShownAddressBytes)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (text.size() > kShownAddressBytes) out += "...";
  return out;
}

void refuse(const std::string& why) {
  std::cerr << "Page request refused: " << why << std::endl;
}

}  // namespace

std::string position_update_script(double latitude, double longitude, double altitude,
                                   double accuracy) {
  return page_calls::position_update(latitude, longitude, altitude, accuracy);
}

std::string page_origin(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return "";
  std::string origin;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  if (scheme && host && *host) {
    gchar* lower_scheme = g_ascii_strdown(scheme, -1);
    gchar* lower_host = g_ascii_strdown(host, -1);
    const std::string s = lower_scheme;
    const int port = g_uri_get_port(uri);
    if (s == "http" || s == "https") {
      // A host holding ":" is an IPv6 literal, and it gets its brackets back in the origin.
      const bool ipv6 = std::string(lower_host).find(':') != std::string::npos;
      origin = s + "://" + (ipv6 ? "[" : "") + lower_host + (ipv6 ? "]" : "");
      const int default_port = s == "http" ? 80 : 443;
      if (port > 0 && port != default_port) origin += ":" + std::to_string(port);
    }
    g_free(lower_scheme);
    g_free(lower_host);
  }
  g_uri_unref(uri);
  return origin;
}

std::string versioned_address(const std::string& address, const std::string& version) {
  const size_t fragment = address.find('#');
  const std::string base = address.substr(0, fragment);
  const std::string rest = fragment == std::string::npos ? "" : address.substr(fragment);
  const char joint = base.find('?') == std::string::npos ? '?' : '&';
  return base + joint + "v=" + version + rest;
}

// The origin is checked when the script is installed and again on each send. The window flag
// installs the listeners once per document. The click listener runs in the capture phase and only
// acts on anchors whose href starts with either app scheme.
std::string page_channel_script(const std::string& origin) {
  // Runs in a script world of its own: the page's scripts can neither see nor replace what is
  // defined here, and only this world can post to the app. A message is cut just past the
  // command cap, so an oversized one still arrives to be refused, but never whole.
  return "var origin = " + platform::js_string(origin) + ";\n" +
         "if (location.origin !== origin || window.vexelChannel) return;\n"
         "window.vexelChannel = true;\n"
         "function send(text) {\n"
         "  if (location.origin !== origin) return;\n"
         "  text = String(text);\n"
         "  postMessage(text.length > " +
         std::to_string(kMaxPageMessageCharacters) + " ? text.slice(0, " +
         std::to_string(kMaxPageMessageCharacters) +
         ") : text);\n"
         "}\n"
         "document.addEventListener('appcmd', function (event) {\n"
         "  if (typeof event.detail === 'string') send(event.detail);\n"
         "});\n"
         "document.addEventListener('click', function (event) {\n"
         "  var link = event.target && event.target.closest ? event.target.closest('a[href]') "
         ": null;\n"
         "  if (!link || !/^(appcmd|realmscope):/i.test(link.href)) return;\n"
         "  event.preventDefault();\n"
         "  send(link.href);\n"
         "}, true);\n";
}

// An empty ui_address means the configured address is read again on every restore_ui.
UserInterfaceWebView::UserInterfaceWebView(platform::WebViewFactory& views, std::string ui_address,
                                           std::string version, std::string api_script_path)
    : views_(views),
      ui_address_(std::move(ui_address)),
      version_(std::move(version)),
      api_script_path_(std::move(api_script_path)) {}

UserInterfaceWebView::~UserInterfaceWebView() = default;

// The flags are reset and the script is queued before the new view exists. The queued script runs
// only after a load of the right origin finishes, and a later restore_ui replaces it.
void UserInterfaceWebView::restore_ui(bool animate, const std::string& script) {
  queued_js_command_ = script;
  animate_restore_ = animate;
  web_view_.reset();
  page_loaded_ = false;
  load_failed_ = false;
  web_view_ = views_.create(*this);
  const std::string address = ui_address_.empty()
                                  ? vision::global_config.get_string(kUiUrlKey, kDefaultUiUrl)
                                  : ui_address_;
  ui_base_url_ = versioned_address(address, version_);
  page_origin_ = page_origin(ui_base_url_);
  // The page still loads, but did_finish_load will not mark it loaded, so no scripts are injected
  // and no messages are taken.
  if (page_origin_.empty()) {
    std::cerr << "The page address " << shown(address)
              << " is not an http or https address: the page gets no script and no requests "
                 "of it are taken"
              << std::endl;
  }
  web_view_->load(ui_base_url_);
}

// The queued script is left in place; the next restore_ui overwrites it.
void UserInterfaceWebView::unload_ui() {
  web_view_.reset();
  page_loaded_ = false;
  load_failed_ = false;
  if (delegate_) delegate_->ui_did_hide();
}

// Reloads the same versioned address in the existing view, and does nothing when there is no view.
void UserInterfaceWebView::load_remote_ui() {
  if (!web_view_) return;
  page_loaded_ = false;
  load_failed_ = false;
  web_view_->load(ui_base_url_);
}

void UserInterfaceWebView::stop_loading() {
  if (web_view_) web_view_->stop_loading();
}

void UserInterfaceWebView::fail_page(const std::string& error) {
  if (!web_view_) return;
  page_loaded_ = false;
  load_failed_ = true;
  if (delegate_) delegate_->on_page_load_failed(error);
}

// The second argument is 0.5 when the last restore_ui asked to animate and 0.0 otherwise.
// ui_did_show runs from the completion.
void UserInterfaceWebView::animate_in() {
  if (!web_view_) return;
  auto did_show = [this] {
    if (delegate_) delegate_->ui_did_show();
  };
  web_view_->animate_alpha(1.0, animate_restore_ ? 0.5 : 0.0, did_show);
}

// A missing or oversized script means nothing is injected, with no message. Without a delegate,
// the tab index is -1 and the ids are empty. The last stored location goes with the script.
void UserInterfaceWebView::inject_api() {
  std::string script;
  if (!read_api_script(api_script_path_, script)) return;
  execute_javascript(page_calls::api_injection(
      script, delegate_ ? delegate_->tab_index() : -1, delegate_ ? delegate_->device_id() : "",
      delegate_ ? delegate_->device_type() : "", lat_, lon_, alt_, accuracy_));
}

// Without a view, the callback still gets "", but it is posted to the main run loop, so it never
// runs inside the caller's own call.
void UserInterfaceWebView::execute_javascript(const std::string& script,
                                              platform::ScriptResult on_result) {
  if (web_view_) {
    web_view_->evaluate_javascript(script, std::move(on_result));
  } else if (on_result) {
    platform::main_run_loop().post([on_result = std::move(on_result)] { on_result(""); });
  }
}

void UserInterfaceWebView::on_location_update(double latitude, double longitude, double altitude,
                                              double accuracy) {
  // The fix is stored even when there is no view, so the next inject_api hands the newest position
  // to a freshly loaded page.
  lat_ = latitude;
  lon_ = longitude;
  alt_ = altitude;
  accuracy_ = accuracy;
  if (web_view_) {
    execute_javascript(position_update_script(latitude, longitude, altitude, accuracy));
  }
}

void UserInterfaceWebView::set_refreshable(bool refreshable) {
  refreshable_ = refreshable;
  if (web_view_) web_view_->set_refresh_enabled(refreshable);
}

void UserInterfaceWebView::done_loading_table_view_data() {
  reloading_ = false;
  if (web_view_) web_view_->refresh_finished();
}

// While a refresh is pending, further pulls send no script. Two pulls before
// done_loading_table_view_data produce one pull_to_refresh call.
void UserInterfaceWebView::reload_table_view_data_source() {
  if (!reloading_) execute_javascript(page_calls::pull_to_refresh());
  reloading_ = true;
}

// Works as a token allowance. Elapsed seconds times kPageMessagesPerSecond are added, capped at
// kPageMessageBurst, and each message accepted costs one. A negative allowance_time_ means no
// earlier call, so nothing is added. For example, an allowance of 0.4 with 0.1 s elapsed at a rate
// of 10 becomes 1.4, which admits one message and leaves 0.4. refusing_ limits logging to one line
// per run of dropped messages.
bool UserInterfaceWebView::within_rate() {
  const double now = platform::main_run_loop().now_seconds();
  if (allowance_time_ >= 0) {
    allowance_ =
        std::min(kPageMessageBurst, allowance_ + (now - allowance_time_) * kPageMessagesPerSecond);
  }
  allowance_time_ = now;
  if (allowance_ >= 1) {
    allowance_ -= 1;
    refusing_ = false;
    return true;
  }
  if (!refusing_) {
    refusing_ = true;
    refuse("the page sends more than " + std::to_string(static_cast<int>(kPageMessageBurst)) +
           " commands and links at once or " +
           std::to_string(static_cast<int>(kPageMessagesPerSecond)) +
           " a second; the rest are dropped");
  }
  return false;
}

bool UserInterfaceWebView::should_start_load(const std::string& url) {
  // The URL is decoded before the scheme test, so an escaped app scheme is caught too.
  const std::string text = percent_decode(url);
  if (is_app_request(text)) {
    // Any frame of the page, of any origin, may start a navigation, and the engine does not
    // say which one did: such a request cannot be told from one of an embedded stranger.
    if (within_rate()) {
      refuse(shown(text) +
             " came as a navigation; the page sends commands and links through qb.api");
    }
    return false;
  }
  // The substring may appear anywhere in the decoded address.
  is_map_view_request_ = text.find("HTML/map.html") != std::string::npos;
  return true;
}

void UserInterfaceWebView::did_finish_load(const std::string& url) {
  // When page_origin_ is empty, every finished load fails this test, so page_loaded_ is never true
  // for an address that is not http or https.
  if (page_origin_.empty() || page_origin(url) != page_origin_) {
    page_loaded_ = false;
    std::cerr << "The web view shows " << shown(url) << ", not the page of "
              << (page_origin_.empty() ? "an http or https address" : page_origin_)
              << ": it gets no script and no requests of it are taken" << std::endl;
    return;
  }
  page_loaded_ = true;
  load_failed_ = false;
  // The page switches pull-to-refresh on again through the core when it wants it; a refresh
  // the page before it never ended ends with it, or no later pull would reach the new page.
  set_refreshable(false);
  reloading_ = false;
  // The channel is sent first, then the API, then the queued script, so the queued script is sent
  // after the API it may call.
  web_view_->run_private_script(page_channel_script(page_origin_));
  inject_api();
  if (!queued_js_command_.empty()) {
    const std::string script = std::move(queued_js_command_);
    // The moved-from string is cleared explicitly so that the script cannot run again on a later
    // load.
    queued_js_command_.clear();
    execute_javascript(script);
  }
  if (delegate_) delegate_->on_page_loaded();
}

void UserInterfaceWebView::did_fail_load(const std::string& url, const std::string& error) {
  std::cerr << "The page " << shown(url) << " did not load: " << error << std::endl;
  fail_page(error);
}

void UserInterfaceWebView::did_receive_message(const std::string& text, const std::string& url) {
  // page_loaded_ is checked first, so an empty origin can never match a non-http sender here.
  // Origin refusals come before within_rate and spend none of the allowance.
  if (!page_loaded_ || page_origin(url) != page_origin_) {
    refuse("a message from " + shown(url) + ", which is not the page of " + page_origin_);
    return;
  }
  if (!within_rate()) return;
  if (has_scheme(text, kCommandScheme)) {
    // Commands are percent-decoded before they reach the delegate. Links pass as sent, since
    // parse_link decodes nothing.
    if (delegate_) delegate_->on_ui_command(percent_decode(text));
  } else if (has_scheme(text, kLinkScheme)) {
    if (delegate_) delegate_->on_link(text);
  } else {
    refuse("'" + shown(text) + "' is neither a command nor a link");
  }
}

void UserInterfaceWebView::did_pull_to_refresh() {
  if (refreshable_) reload_table_view_data_source();
}

void UserInterfaceWebView::did_end_web_process(const std::string& reason) {
  // load_failed_ and the view itself are kept. A later restore_ui or load_remote_ui brings the
  // page back.
  page_loaded_ = false;
  std::cerr << "The page's process " << reason << std::endl;
  // Nothing of the page is left to show: the view goes clear, as a new one is until its page
  // says it has loaded, so that what lies under it shows (the line of a page that could not be
  // loaded).
  if (web_view_) web_view_->animate_alpha(0.0, 0.0, nullptr);
  if (delegate_) delegate_->on_page_process_ended(reason);
}

}  // namespace shell
