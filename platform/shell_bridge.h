// The plain functions through which the app core and the overlay views reach the shell. The
// owner is the window controller handed to the core, passed back unchanged; a null owner makes
// every owner function do nothing ("" for a script's result). Texts are UTF-8. Main thread
// only, except shell_show_progress (any thread: it posts to the main run loop) and the image
// and JSON functions of shell_image.h and shell_json.h, included here.
#pragma once

#include <functional>
#include <string>

#include "platform/shell_controller.h"
#include "platform/shell_image.h"
#include "platform/shell_json.h"

namespace platform {

// Tags that tell the shell's alerts apart when they are answered.
constexpr int kStillLookingAlertTag = 12;
constexpr int kCoreAlertTag = 159;

// The setting holding the address that abuse reports are mailed to; empty sends none.
constexpr const char* kAbuseReportAddressKey = "blockterra.abuse_report_address";

// An alert with the title, the message and one "OK" button that does nothing.
void shell_show_alert(ShellController* owner, const std::string& title, const std::string& message);
// The "Still Looking..." prompt offering "Keep looking" (cancel) and "Place creation".
void shell_show_still_looking_prompt(ShellController* owner);
// Takes the "Still Looking..." prompt down unanswered, when it is open.
void shell_dismiss_still_looking_prompt(ShellController* owner);
// Ends, or switches on or off, the web page's pull-to-refresh.
void shell_refresh_done(ShellController* owner);
void shell_set_refreshable(ShellController* owner, bool enabled);
// Runs the script in the web page without waiting for it. on_result, when given, gets the
// result's text once, later from the main run loop, never inside this call: "" while no page
// view exists or without an owner.
void shell_execute_javascript(ShellController* owner, const std::string& script,
                              std::function<void(const std::string&)> on_result = nullptr);
// Multiple touches and the rotation, pinch and pan recognisers on the GL view.
void shell_set_gestures_enabled(ShellController* owner, bool enabled);
// An empty right-item title means no custom right item.
void shell_update_title_bar(ShellController* owner, const std::string& title, bool has_back,
                            bool has_cancel, bool has_done, const std::string& right_item_title);
// Shows the title in upper case without changing which items the bar shows.
void shell_set_title(ShellController* owner, const std::string& title);
void shell_hide_ui(ShellController* owner);
// Switches the core's gestures off, shows the web user interface animated with the script,
// and sends the screen view "Web view".
void shell_show_web_ui(ShellController* owner, const std::string& script);
// Returns at once; the panel is updated later on the main run loop, in posting order.
// value: the bar's fraction, -1 for a failure, -2 to leave the bar as it is.
void shell_show_progress(ShellController* owner, bool visible, const std::string& message,
                         double value);
// Opens a mail to the abuse-report address with the text, percent-encoded, in its subject.
// The owner is not consulted.
void shell_report_abuse(ShellController* owner, const std::string& text);
void shell_share(ShellController* owner, const std::string& link_path,
                 const std::string& screenshot_path, const std::string& text);

// The owner is not consulted; callers may pass it or not.
std::string shell_get_device_id(ShellController* owner = nullptr);
std::string shell_get_device_type(ShellController* owner = nullptr);

// The text in upper (lower) case, as the bars and the progress panel show titles: UTF-8 letters
// beyond ASCII too; text that is not UTF-8 has only its ASCII letters changed.
std::string shell_upper_case(const std::string& text);
std::string shell_lower_case(const std::string& text);

// The mail link shell_report_abuse opens, or "" for an empty address.
std::string abuse_report_link(const std::string& address, const std::string& text);

}  // namespace platform
