// A window controller and system services that record every call instead of showing
// anything, for tests of the code that reaches the shell. Constructing one installs it as the
// process's system services until it is destroyed. Main thread, like the real controller.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/shell_controller.h"
#include "platform/system_services.h"

namespace platform {

class RecordingShell : public ShellController, public SystemServices {
 public:
  // One recorded call: the operation's name and its arguments as text (bools "true"/"false",
  // an absent optional "<none>").
  struct Call {
    std::string operation;
    std::vector<std::string> args;
    bool operator==(const Call& other) const {
      return operation == other.operation && args == other.args;
    }
  };

  RecordingShell();
  ~RecordingShell() override;
  RecordingShell(const RecordingShell&) = delete;
  RecordingShell& operator=(const RecordingShell&) = delete;

  // What the page answers to scripts, later on the main run loop; without a page view it
  // answers "".
  bool page_view_exists = true;
  std::string javascript_result;
  std::string device_id_value = "test-device-id";
  std::string device_type_value = "x86_64";
  bool open_url_result = true;

  std::vector<Call> calls;
  std::vector<Alert> alerts;  // every alert shown, whole

  // ShellController
  void show_alert(const Alert& alert) override;
  void dismiss_alert(int tag) override;
  void end_refreshing() override;
  void set_refreshable(bool enabled) override;
  bool evaluate_javascript(const std::string& script,
                           std::function<void(const std::string&)> on_result) override;
  void set_gesture_recognizers(bool attached) override;
  void set_core_gestures_enabled(bool enabled) override;
  void update_title_bar(const std::string& title, bool has_back, bool has_cancel, bool has_done,
                        const std::optional<std::string>& right_item) override;
  void set_title_label(const std::string& text) override;
  void hide_ui() override;
  void show_ui(const std::string& script, bool animated) override;
  void show_progress(bool visible, const std::string& message, double value) override;
  void share(const std::string& link_path, const std::string& screenshot_path,
             const std::string& text) override;

  // SystemServices
  bool open_url(const std::string& url) override;
  // open_url_result: the opener is there exactly when it opens.
  bool can_open_urls() override { return open_url_result; }
  std::string device_id() override;
  std::string device_type() override;
  void play_sound(const std::string& path) override;

 private:
  void record(std::string operation, std::vector<std::string> args = {});
};

// So that failing comparisons print the calls.
std::ostream& operator<<(std::ostream& out, const RecordingShell::Call& call);

}  // namespace platform
