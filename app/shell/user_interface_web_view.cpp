#include "app/shell/user_interface_web_view.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "app/shell/page_script.h"
#include "app/shell/url_links.h"
#include "sdk/core/file_util.h"

namespace shell {
namespace {

// The app's own script is small; anything near this is not it.
constexpr std::uintmax_t kMaxApiScriptBytes = 4 * 1024 * 1024;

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

std::string position_arguments(double latitude, double longitude, double altitude,
                               double accuracy) {
  return js_number(latitude) + ", " + js_number(longitude) + ", " + js_number(altitude) + ", " +
         js_number(accuracy);
}

}  // namespace

std::string position_update_script(double latitude, double longitude, double altitude,
                                   double accuracy) {
  return "if (qb && qb.api) { qb.api.onPositionUpdate(" +
         position_arguments(latitude, longitude, altitude, accuracy) + "); }";
}

UserInterfaceWebView::UserInterfaceWebView(platform::WebViewFactory& views, std::string ui_address,
                                           std::string version, std::string api_script_path)
    : views_(views),
      ui_address_(std::move(ui_address)),
      version_(std::move(version)),
      api_script_path_(std::move(api_script_path)) {}

UserInterfaceWebView::~UserInterfaceWebView() = default;

void UserInterfaceWebView::restore_ui(bool animate, const std::string& script) {
  queued_js_command_ = script;
  animate_restore_ = animate;
  web_view_.reset();
  page_loaded_ = false;
  web_view_ = views_.create(*this);
  ui_base_url_ = ui_address_ + "?v=" + version_;
  web_view_->load(ui_base_url_);
}

void UserInterfaceWebView::unload_ui() {
  web_view_.reset();
  if (delegate_) delegate_->ui_did_hide();
}

void UserInterfaceWebView::load_remote_ui() {
  if (!web_view_) return;
  page_loaded_ = false;
  web_view_->load(ui_base_url_);
}

void UserInterfaceWebView::animate_in() {
  if (!web_view_) return;
  auto did_show = [this] {
    if (delegate_) delegate_->ui_did_show();
  };
  web_view_->animate_alpha(1.0, animate_restore_ ? 0.5 : 0.0, did_show);
}

void UserInterfaceWebView::inject_api() {
  std::string script;
  if (!read_api_script(api_script_path_, script)) return;
  // The second argument once carried the service's signing key. The page never gets a secret:
  // the core signs the requests that need it, so the page gets an empty text in its place.
  script += "qb.api.init(" + std::to_string(delegate_ ? delegate_->tab_index() : -1) + ", '');";
  const std::string id = delegate_ ? delegate_->device_id() : "";
  const std::string type = delegate_ ? delegate_->device_type() : "";
  script += "if (typeof(onAPIReady)=='function') { onAPIReady(" + js_string(id) + "," +
            js_string(type) + "); }";
  if (lat_ != 0 && lon_ != 0) {
    script += ";qb.api.onPositionUpdate(" + position_arguments(lat_, lon_, alt_, accuracy_) + ");";
  }
  execute_javascript(script);
}

std::string UserInterfaceWebView::execute_javascript(const std::string& script) {
  return web_view_ ? web_view_->evaluate_javascript(script) : "";
}

void UserInterfaceWebView::on_location_update(double latitude, double longitude, double altitude,
                                              double accuracy) {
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

void UserInterfaceWebView::reload_table_view_data_source() {
  if (!reloading_) execute_javascript("qb.api.onPullToRefresh();");
  reloading_ = true;
}

bool UserInterfaceWebView::should_start_load(const std::string& url) {
  const std::string text = percent_decode(url);
  const std::string scheme = kCommandScheme;
  if (text.compare(0, scheme.size(), scheme) == 0) {
    if (delegate_) delegate_->on_ui_command(text);
    return false;
  }
  is_map_view_request_ = text.find("HTML/map.html") != std::string::npos;
  is_iframe_request_ = text != ui_base_url_;
  return true;
}

void UserInterfaceWebView::did_finish_load() {
  if (is_iframe_request_) return;
  page_loaded_ = true;
  // The page switches pull-to-refresh on again through the core when it wants it.
  set_refreshable(false);
  inject_api();
  if (!queued_js_command_.empty()) {
    const std::string script = std::move(queued_js_command_);
    queued_js_command_.clear();
    execute_javascript(script);
  }
  if (delegate_) delegate_->on_page_loaded();
}

void UserInterfaceWebView::did_pull_to_refresh() {
  if (refreshable_) reload_table_view_data_source();
}

}  // namespace shell
