/*
 * Implements the recording shell: each ShellController and SystemServices override turns its
 * arguments into text and appends one Call through record(), and the methods that answer take
 * their results from the public fields the test sets. Construction installs the object as the
 * process's system services and destruction clears them, so the object's lifetime bounds the
 * installation. evaluate_javascript is the one method that defers work: it posts its answer as a
 * job on the main run loop, so the test must run that loop before the callback sees anything.
 */
#include "platform/testing/recording_shell.h"

#include <sstream>
#include <utility>

#include "platform/run_loop.h"

namespace platform {
namespace {

// Bools are recorded as "true"/"false" so expected calls can be written as plain strings.
std::string flag(bool value) {
  return value ? "true" : "false";
}

// Uses the stream's default formatting of six significant digits: 0.5 records as "0.5", 1.0 as "1"
// and 0.1234567 as "0.123457".
std::string number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

RecordingShell::RecordingShell() {
  set_system_services(this);
}

// Clears the system services unconditionally, even if another object was installed after this one.
RecordingShell::~RecordingShell() {
  set_system_services(nullptr);
}

void RecordingShell::record(std::string operation, std::vector<std::string> args) {
  calls.push_back({std::move(operation), std::move(args)});
}

// alerts keeps the whole Alert, while the call line keeps only tag, title and message, so checks
// on the other fields go through alerts.
void RecordingShell::show_alert(const Alert& alert) {
  alerts.push_back(alert);
  record("show_alert", {std::to_string(alert.tag), alert.title, alert.message});
}

void RecordingShell::dismiss_alert(int tag) {
  record("dismiss_alert", {std::to_string(tag)});
}

void RecordingShell::end_refreshing() {
  record("end_refreshing");
}

void RecordingShell::set_refreshable(bool enabled) {
  record("set_refreshable", {flag(enabled)});
}

bool RecordingShell::evaluate_javascript(const std::string& script,
                                         std::function<void(const std::string&)> on_result) {
  record("evaluate_javascript", {script});
  if (on_result) {
    // The answer is fixed when the script is evaluated, so changing javascript_result afterwards
    // does not alter a pending answer; without a page view the callback still runs, with "".
    const std::string answer = page_view_exists ? javascript_result : "";
    // Posted rather than called, so the result arrives after evaluate_javascript has returned, as
    // with the real controller.
    main_run_loop().post([on_result = std::move(on_result), answer] { on_result(answer); });
  }
  // The return value depends only on page_view_exists, whether or not a callback was given.
  return page_view_exists;
}

void RecordingShell::set_gesture_recognizers(bool attached) {
  record("set_gesture_recognizers", {flag(attached)});
}

void RecordingShell::set_core_gestures_enabled(bool enabled) {
  record("set_core_gestures_enabled", {flag(enabled)});
}

void RecordingShell::update_title_bar(const std::string& title, bool has_back, bool has_cancel,
                                      bool has_done, const std::optional<std::string>& right_item) {
  record("update_title_bar",
         {title, flag(has_back), flag(has_cancel), flag(has_done), right_item.value_or("<none>")});
}

void RecordingShell::set_title_label(const std::string& text) {
  record("set_title_label", {text});
}

void RecordingShell::hide_ui() {
  record("hide_ui");
}

void RecordingShell::show_ui(const std::string& script, bool animated) {
  record("show_ui", {script, flag(animated)});
}

void RecordingShell::show_progress(bool visible, const std::string& message, double value) {
  record("show_progress", {flag(visible), message, number(value)});
}

void RecordingShell::share(const std::string& link_path, const std::string& screenshot_path,
                           const std::string& text) {
  record("share", {link_path, screenshot_path, text});
}

// The call is recorded even when open_url_result says the URL did not open.
bool RecordingShell::open_url(const std::string& url) {
  record("open_url", {url});
  return open_url_result;
}

std::string RecordingShell::device_id() {
  return device_id_value;
}

std::string RecordingShell::device_type() {
  return device_type_value;
}

void RecordingShell::play_sound(const std::string& path) {
  record("play_sound", {path});
}

// Prints each argument in double quotes, separated by ", ": set_refreshable("true").
std::ostream& operator<<(std::ostream& out, const RecordingShell::Call& call) {
  out << call.operation << "(";
  for (size_t i = 0; i < call.args.size(); ++i)
    out << (i ? ", " : "") << '"' << call.args[i] << '"';
  return out << ")";
}

}  // namespace platform
