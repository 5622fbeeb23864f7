/*
 * Bridges the app core to the shell through thin forwarding functions. Each checks the owner
 * pointer and, when it is present, calls the matching ShellController method, so a null owner
 * turns the call into a no-op. Case conversion goes through GLib's UTF-8 routines, with a
 * byte-wise fallback. shell_execute_javascript and shell_show_progress defer work to the main run
 * loop. The abuse report reads its address from the global configuration and hands the finished
 * mailto link to the system services.
 */
#include "platform/shell_bridge.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "platform/analytics.h"
#include "platform/run_loop.h"
#include "platform/system_services.h"
#include "sdk/core/config_store.h"
#include "sdk/core/string_util.h"

namespace platform {

namespace {

// Either case of the text: UTF-8 letters beyond ASCII too; text that is not UTF-8 gets only
// its ASCII letters changed.
std::string change_case(const std::string& text, bool upper) {
  // The validation covers the full byte length. GLib also rejects a NUL byte anywhere within that
  // length, so text with embedded NULs takes the byte-wise path, which keeps every byte, and never
  // reaches the char* constructor below.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    std::string changed = text;
    // Each byte is passed as unsigned char, because std::toupper and std::tolower are undefined
    // for negative values other than EOF.
    std::transform(changed.begin(), changed.end(), changed.begin(), [upper](unsigned char c) {
      return static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
    });
    return changed;
  }
  const gssize size = static_cast<gssize>(text.size());
  // GLib returns a newly allocated string, and the unique_ptr frees it with g_free on every path.
  std::unique_ptr<gchar, decltype(&g_free)> changed(
      upper ? g_utf8_strup(text.data(), size) : g_utf8_strdown(text.data(), size), &g_free);
  // If GLib returns null, the text comes back unchanged.
  return changed ? std::string(changed.get()) : text;
}

}  // namespace

std::string shell_upper_case(const std::string& text) {
  return change_case(text, true);
}

std::string shell_lower_case(const std::string& text) {
  return change_case(text, false);
}

void shell_show_alert(ShellController* owner, const std::string& title,
                      const std::string& message) {
  if (!owner) return;
  // The alert has no cancel title and a single "OK" button. kCoreAlertTag identifies it when it is
  // answered.
  owner->show_alert({title, message, std::nullopt, {"OK"}, kCoreAlertTag});
}

void shell_show_still_looking_prompt(ShellController* owner) {
  if (!owner) return;
  // The third field is the cancel title, and the tag is how shell_dismiss_still_looking_prompt
  // finds this alert.
  owner->show_alert({"Still Looking...",
                     "The map of the placed creation has not been found yet. Do you want to "
                     "place the creation here yourself instead?",
                     "Keep looking",
                     {"Place creation"},
                     kStillLookingAlertTag});
}

void shell_dismiss_still_looking_prompt(ShellController* owner) {
  if (owner) owner->dismiss_alert(kStillLookingAlertTag);
}

void shell_refresh_done(ShellController* owner) {
  if (owner) owner->end_refreshing();
}

void shell_set_refreshable(ShellController* owner, bool enabled) {
  if (owner) owner->set_refreshable(enabled);
}

void shell_execute_javascript(ShellController* owner, const std::string& script,
                              std::function<void(const std::string&)> on_result) {
  if (owner) {
    owner->evaluate_javascript(script, std::move(on_result));
  } else if (on_result) {
    // With no owner, the callback still fires once with "". It is posted, so it runs only after
    // this call returns.
    main_run_loop().post([on_result = std::move(on_result)] { on_result(""); });
  }
}

void shell_set_gestures_enabled(ShellController* owner, bool enabled) {
  if (owner) owner->set_gesture_recognizers(enabled);
}

void shell_update_title_bar(ShellController* owner, const std::string& title, bool has_back,
                            bool has_cancel, bool has_done, const std::string& right_item_title) {
  if (!owner) return;
  std::optional<std::string> right_item;
  // An empty title becomes no value, which the controller reads as no custom right item.
  if (!right_item_title.empty()) right_item = right_item_title;
  owner->update_title_bar(title, has_back, has_cancel, has_done, right_item);
}

void shell_set_title(ShellController* owner, const std::string& title) {
  if (owner) owner->set_title_label(shell_upper_case(title));
}

void shell_hide_ui(ShellController* owner) {
  if (owner) owner->hide_ui();
}

void shell_show_web_ui(ShellController* owner, const std::string& script) {
  if (!owner) return;
  // The core's gestures are switched off before the web interface is shown.
  owner->set_core_gestures_enabled(false);
  owner->show_ui(script, true);
  analytics_track_view("Web view");
}

void shell_show_progress(ShellController* owner, bool visible, const std::string& message,
                         double value) {
  // Everything is captured by value, so the message outlives the caller's string. The owner is
  // checked when the task runs on the main loop, not at posting time.
  main_run_loop().post([owner, visible, message, value] {
    if (owner) owner->show_progress(visible, message, value);
  });
}

std::string abuse_report_link(const std::string& address, const std::string& text) {
  // With no configured address there is no link, and shell_report_abuse then opens nothing.
  if (address.empty()) return "";
  // The subject is "Abuse " followed by the percent-encoded text; %20 is the encoded space in the
  // fixed parts.
  return "mailto:" + address + "?subject=Abuse%20" + util::percent_encode(text) +
         "&body=Your%20message%20here";
}

void shell_report_abuse(ShellController*, const std::string& text) {
  // The address is read on every call, so a changed setting applies at the next report.
  const std::string address = vision::global_config.get_string(kAbuseReportAddressKey, "");
  const std::string link = abuse_report_link(address, text);
  if (!link.empty()) system_services().open_url(link);
}

void shell_share(ShellController* owner, const std::string& link_path,
                 const std::string& screenshot_path, const std::string& text) {
  if (owner) owner->share(link_path, screenshot_path, text);
}

std::string shell_get_device_id(ShellController*) {
  return system_services().device_id();
}

std::string shell_get_device_type(ShellController*) {
  return system_services().device_type();
}

}  // namespace platform
