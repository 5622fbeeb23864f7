/*
 * Wires up the controller shared by every window. The web UI gets the core and each position fix.
 * Quitting asks the placement question only while the core has a placement pending. Alert answers
 * are routed by tag to the web UI, the quit question, the compose screen or the start-up callback,
 * and escape_answer picks the button that dismissing an alert stands for.
 */
#include "app/shell/app_controller.h"

#include "app/core/tervala.h"
#include "app/shell/command_channel.h"
#include "app/shell/facebook_share_view_controller.h"
#include "app/shell/startup.h"
#include "platform/analytics.h"
#include "platform/shell_bridge.h"

namespace shell {

AppController::AppController(platform::WebViewFactory& views, const WebUiSettings& settings)
    : web_ui_(*this, *this, views, settings) {}

void AppController::set_core(Tervala* core) {
  core_ = core;
  web_ui_.set_core(core);
  if (!core) return;
  // Once the core answers on the placement, both the page and any open quit question follow the
  // new standing. A null core gets no callback, and the lambda captures this.
  core->on_placement_answered = [this] {
    web_ui_.follow_placement();
    quit_question_.follow(core_);
  };
}

void AppController::request_quit() {
  // With no core or nothing pending, the app quits at once without asking.
  if (!core_ || !core_->placement_pending()) {
    if (on_quit) on_quit();
    return;
  }
  quit_question_.ask(core_);
}

void AppController::answer_quit_question(int button) {
  // The answered standing is taken on every answer, including "Keep editing".
  const PlacementStanding said = quit_question_.answered();
  // "Keep editing", or "Stay" once stored or thrown away.
  if (button == 0) return;
  // The placement is discarded only when the standing leaves something to throw away and a core
  // exists.
  if (!nothing_to_throw_away(said) && core_) core_->discard_placement();
  if (on_quit) on_quit();
}

void AppController::on_location(const LocationFix& fix) {
  location_ = fix;
  web_ui_.on_location(fix);
}

void AppController::open_link(const std::string& link, bool external) {
  platform::analytics_track_event("onURI", external ? "External uri" : "Internal uri", link,
                                  nullptr);
  web_ui_.on_uri(link);
}

void AppController::answer_alert(int tag, int button) {
  switch (tag) {
    case kUiErrorAlertTag:
      // "No" is the cancel button.
      web_ui_.on_ui_error_alert_answer(button != 0);
      break;
    case kThrowAwayPlacementAlertTag:
      // "Keep editing" is the cancel button.
      web_ui_.on_throw_away_alert_answer(button != 0);
      break;
    case kQuitWithPlacementAlertTag:
      answer_quit_question(button);
      break;
    case kComposeScreenAlertTag:
      compose_alert_answered();
      break;
    case platform::kCoreAlertTag:
    // The core's alerts and untagged alerts need nothing here.
    case 0:
      break;
    default:
      // Any other tag belongs to start-up; it is dropped when no callback is set.
      if (on_startup_alert) on_startup_alert(tag, button);
      break;
  }
}

std::optional<int> AppController::escape_answer(const platform::Alert& alert) {
  switch (alert.tag) {
    // These three always wait for their button, even when the alert has a cancel button.
    case kNoInternetAlertTag:
    case kStartAlertTag:
    case kHardwareAlertTag:
      return std::nullopt;
    default:
      break;
  }
  // A cancel button answers as 0. For example, an alert with a cancel button and two others
  // returns 0.
  if (alert.cancel_button) return 0;
  // Without a cancel button, only a one-button alert of the compose, core or untagged kind is
  // dismissed, answering 0.
  if (alert.other_buttons.size() != 1) return std::nullopt;
  switch (alert.tag) {
    case kComposeScreenAlertTag:
    case platform::kCoreAlertTag:
    case 0:
      return 0;
    default:
      return std::nullopt;
  }
}

void AppController::set_core_gestures_enabled(bool enabled) {
  if (core_) core_->set_gestures_enabled(enabled);
}

void AppController::hide_ui() {
  web_ui_visible_ = false;
  web_ui_.hide_ui();
}

void AppController::show_ui(const std::string& script, bool animate) {
  web_ui_visible_ = true;
  web_ui_.show_ui(animate, script);
}

void AppController::stop_camera() {
  if (on_camera) on_camera(false);
}

void AppController::start_camera() {
  if (on_camera) on_camera(true);
}

}  // namespace shell
