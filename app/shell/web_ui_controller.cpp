#include "app/shell/web_ui_controller.h"

#include <cmath>
#include <iostream>
#include <sstream>
#include <utility>

#include "app/core/page_calls.h"
#include "app/core/tervala.h"
#include "platform/run_loop.h"
#include "sdk/core/config_store.h"

namespace shell {

WebUiController::WebUiController(platform::ShellController& controller, WebUiHost& host,
                                 platform::WebViewFactory& views, const WebUiSettings& settings)
    : controller_(controller),
      host_(host),
      web_ui_(views, settings.ui_address, settings.version, settings.api_script_path),
      channel_(controller, host, web_ui_),
      links_(web_ui_),
      link_question_(controller, &link_question) {
  web_ui_.set_delegate(this);
  links_.set_ask([this] { link_question_.ask(core_); });
}

WebUiController::~WebUiController() {
  stop_load_deadline();
}

void WebUiController::on_throw_away_alert_answer(bool throw_away) {
  // Once the service has stored the placement, or it was thrown away meanwhile, the question
  // offered only to open the link.
  links_.answer_throw_away(throw_away, !nothing_to_throw_away(link_question_.answered()));
}

void WebUiController::set_core(Tervala* core) {
  core_ = core;
  channel_.set_core(core);
  links_.set_core(core);
}

void WebUiController::clear_title_bar() {
  // It still holds what the last screen put there (an ended creation's Cancel and title);
  // nothing may act as if that screen were still up while the page, which sets its own, loads
  // or could not be loaded.
  controller_.update_title_bar("", false, false, false, std::nullopt);
}

void WebUiController::show_ui(bool animate, const std::string& script) {
  // A page shown anew is a new start for its process too.
  restarting_ = false;
  restarted_at_.reset();
  host_.stop_camera();
  clear_title_bar();
  show_load_failure(false);
  web_ui_.restore_ui(animate, script);
  start_load_deadline();
  host_.bring_bars_to_front();
  host_.show_footer();
}

void WebUiController::hide_ui() {
  host_.start_camera();
  stop_load_deadline();
  web_ui_.unload_ui();
  show_load_failure(false);
  host_.hide_footer();
  if (core_) core_->on_web_ui_hidden();
}

bool WebUiController::evaluate_javascript(const std::string& script,
                                          platform::ScriptResult on_result) {
  web_ui_.execute_javascript(script, std::move(on_result));
  return web_ui_.has_web_view();
}

void WebUiController::on_location(const LocationFix& fix) {
  web_ui_.on_location_update(fix.latitude, fix.longitude, fix.altitude, fix.horizontal_accuracy);
}

void WebUiController::on_ui_error_alert_answer(bool reload) {
  if (reload) load_page_again();
}

bool WebUiController::reload_failed_page() {
  if (!web_ui_.load_failed()) return false;
  load_page_again();
  return true;
}

void WebUiController::load_page_again() {
  show_load_failure(false);
  web_ui_.load_remote_ui();
  start_load_deadline();
}

void WebUiController::start_load_deadline() {
  stop_load_deadline();
  if (!web_ui_.has_web_view()) return;
  double seconds = vision::global_config.get_double(kPageLoadTimeoutKey, kPageLoadTimeoutSeconds);
  if (!std::isfinite(seconds) || seconds <= 0) {
    std::cerr << "The setting " << kPageLoadTimeoutKey
              << " is not a positive number of seconds: the page's loads get "
              << kPageLoadTimeoutSeconds << " s" << std::endl;
    seconds = kPageLoadTimeoutSeconds;
  }
  deadline_loop_ = &platform::main_run_loop();
  load_deadline_ =
      deadline_loop_->add_timer(seconds, false, [this, seconds] { on_load_deadline(seconds); });
}

void WebUiController::stop_load_deadline() {
  if (load_deadline_) deadline_loop_->cancel_timer(load_deadline_);
  load_deadline_ = 0;
}

void WebUiController::on_load_deadline(double seconds) {
  load_deadline_ = 0;
  if (web_ui_.page_loaded() || web_ui_.load_failed()) return;
  // Stopped first, so that a late answer cannot bring the page up over the failure's line.
  web_ui_.stop_loading();
  std::ostringstream error;
  error << "The page did not answer within " << seconds << " seconds.";
  std::cerr << error.str() << std::endl;
  web_ui_.fail_page(error.str());
}

void WebUiController::show_load_failure(bool shown) {
  if (shown == failure_shown_) return;
  failure_shown_ = shown;
  host_.show_load_failure(shown);
}

void WebUiController::on_page_loaded() {
  stop_load_deadline();
  show_load_failure(false);
  if (restarting_) {
    restarting_ = false;
    restarted_at_ = platform::main_run_loop().now_seconds();
  }
  if (web_ui_.has_web_view()) {
    if (const std::optional<LocationFix> fix = host_.last_location()) {
      web_ui_.execute_javascript(
          page_calls::position_on_load(fix->latitude, fix->longitude, fix->horizontal_accuracy));
    }
  }
  links_.deliver_pending_to_page();
  if (core_) core_->on_page_loaded();
}

void WebUiController::on_page_load_failed(const std::string& error) {
  stop_load_deadline();
  restarting_ = false;
  clear_title_bar();
  show_load_failure(true);
  controller_.show_alert(ui_error_alert(error));
}

void WebUiController::on_page_process_ended(const std::string& reason) {
  // A page that could not be loaded keeps its line and the user's retry.
  if (web_ui_.load_failed()) return;
  const bool again =
      restarting_ || (restarted_at_ && platform::main_run_loop().now_seconds() - *restarted_at_ <
                                           kPageProcessRestartSeconds);
  restarting_ = false;
  restarted_at_.reset();
  if (again) {
    web_ui_.fail_page("The page stopped again just after it was loaded again: its process " +
                      reason + ".");
    return;
  }
  // Nothing the page showed is left, and the title bar's buttons would speak to nobody. The
  // page loads again as when it is shown anew, with the script still waiting for its first
  // load; a placement not yet saved comes back into its form with the text typed
  // (Tervala::on_page_loaded).
  restarting_ = true;
  clear_title_bar();
  load_page_again();
}

std::string WebUiController::device_id() {
  return core_ ? core_->device_id() : "";
}

std::string WebUiController::device_type() {
  return core_ ? core_->device_type() : "";
}

}  // namespace shell
