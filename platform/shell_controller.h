// The operations of the app's window controller that the bridge functions reach: alerts, the
// title bar, the web page, the progress panel, sharing and gestures. The desktop shell
// implements them; tests use RecordingShell (platform/testing). Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Alert {
  std::string title;
  std::string message;
  std::optional<std::string> cancel_button;  // none: the alert has no cancel button
  std::vector<std::string> other_buttons;
  int tag = 0;  // which alert this is, for the controller's answer handling
};

class ShellController {
 public:
  virtual ~ShellController() = default;

  virtual void show_alert(const Alert& alert) = 0;
  // Takes down the open alerts with the tag, unanswered: what they asked about has gone.
  // Nothing when none is open.
  virtual void dismiss_alert(int tag) = 0;

  // Pull-to-refresh of the web user interface.
  virtual void end_refreshing() = 0;
  virtual void set_refreshable(bool enabled) = 0;

  // Runs the script in the web page without waiting for it, so nothing else of the app runs
  // inside this call. on_result, when given, is called once, later from the main run loop,
  // with the result's text ("" while no page view exists). False while no page view exists.
  virtual bool evaluate_javascript(const std::string& script,
                                   std::function<void(const std::string&)> on_result) = 0;

  // Multiple touches on the GL view, and the rotation, pinch and pan recognisers on it.
  virtual void set_gesture_recognizers(bool attached) = 0;
  // The core's own gesture switch, which calls back into set_gesture_recognizers only when
  // its flag changes.
  virtual void set_core_gestures_enabled(bool enabled) = 0;

  // right_item: the title of a custom right item, none for no custom item.
  virtual void update_title_bar(const std::string& title, bool has_back, bool has_cancel,
                                bool has_done, const std::optional<std::string>& right_item) = 0;
  // Changes only the title label's text, not which items the bar shows.
  virtual void set_title_label(const std::string& text) = 0;

  virtual void hide_ui() = 0;
  virtual void show_ui(const std::string& script, bool animated) = 0;

  // value: the bar's fraction, -1 for a failure, -2 to leave the bar as it is.
  virtual void show_progress(bool visible, const std::string& message, double value) = 0;

  virtual void share(const std::string& link_path, const std::string& screenshot_path,
                     const std::string& text) = 0;
};

}  // namespace platform
