// What every form of the app's window controller shares, headless or on a desktop: the web
// user interface it owns for the whole process, the core once it exists, the last position,
// the camera's stop and start while the page covers it, and the one table by tag through which
// the shell's alerts are answered. A window derives from it and adds what the user sees:
// alerts, bars, the splash, the progress panel, sharing and the presented frames.
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/shell/placement_question.h"
#include "app/shell/web_ui_controller.h"
#include "platform/shell_controller.h"
#include "platform/web_view.h"

class Tervala;

namespace gl {
class GlContext;
}

namespace shell {

class Bars;
class FrameLoop;

class AppController : public platform::ShellController, public WebUiHost {
 public:
  // The views and the settings must outlive the controller.
  AppController(platform::WebViewFactory& views, const WebUiSettings& settings);
  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;

  // Not owned; null while no core exists.
  virtual void set_core(Tervala* core);
  Tervala* core() const { return core_; }
  // The camera-driven loop, once start-up has built it (the window's touches go there); not
  // owned, null before and after.
  virtual void set_frame_loop(FrameLoop* loop) { frame_loop_ = loop; }
  FrameLoop* frame_loop() const { return frame_loop_; }

  WebUiController& web_ui() { return web_ui_; }
  bool web_ui_visible() const { return web_ui_visible_; }
  // Every position fix the core took; the page gets it too.
  void on_location(const LocationFix& fix);

  // A link of the app's own scheme that the system handed over while the app runs ("Internal
  // uri" in analytics), or the one a launch notification carried ("External uri").
  void open_link(const std::string& link, bool external);

  // The program's part of the start-up alerts (56, 17, 18 and the "Still Looking..." prompt 12):
  // tag and button index, 0 being the cancel button.
  std::function<void(int tag, int button)> on_startup_alert;
  // The page covers the camera (false) or has gone (true).
  std::function<void(bool run)> on_camera;
  // The user closed the app (its window).
  std::function<void()> on_quit;
  // The window's close: the app ends at once, unless a placement is pending; then it asks
  // first (quit_question), and ends on the person's word.
  void request_quit();

  // An alert's button was chosen (index 0 is the cancel button when the alert has one, else
  // its first button): the UI-error alert reloads the page on any button but "No", the
  // throw-away alert follows its link on "Throw away" (or "Open link"), the quit question ends
  // the app on any button but its cancel button, the compose screen's alerts end that screen,
  // the core's own alerts need nothing, and the start-up alerts go to on_startup_alert.
  void answer_alert(int tag, int button);
  // The button that dismissing the alert (Escape, closing its window) answers with, or none
  // when it waits for a button. Dismissing answers with the cancel button ("No", "Keep
  // looking"), or with the one button of an alert that does no more than close it: the core's
  // "OK", a warning's "Hide warning", a share's result (a compose screen's alert ends or keeps
  // that screen however it closes). An alert whose one button acts waits for it: "Retry" of
  // "No internet connection", the start-up alerts' "OK" (which ends the app or goes on with
  // start-up) and the hardware alerts' "OK" and "Quit" (which end it), though the phone
  // counts that button as their cancel button.
  static std::optional<int> escape_answer(const platform::Alert& alert);

  // A person sees this controller's window and acts in it: presses "Retry" once the network
  // is back, taps the page, and closes the window to quit, the camera running until then. A
  // program without a window has nobody: it ends instead of waiting, puts the page away
  // itself, and ends with its camera's sequence.
  virtual bool interactive() const { return false; }
  // A frame was drawn into the view's framebuffer (still bound): a window shows it.
  virtual void present_frame(const gl::GlContext& view) {}
  // The title bar's model, whose buttons a user (or a scripted press) presses; null where
  // the controller keeps none.
  virtual Bars* bars() { return nullptr; }

  // platform::ShellController: the page's part.
  void end_refreshing() override { web_ui_.end_refreshing(); }
  void set_refreshable(bool enabled) override { web_ui_.set_refreshable(enabled); }
  bool evaluate_javascript(const std::string& script,
                           std::function<void(const std::string&)> on_result) override {
    return web_ui_.evaluate_javascript(script, std::move(on_result));
  }
  void set_core_gestures_enabled(bool enabled) override;
  void hide_ui() override;
  void show_ui(const std::string& script, bool animate) override;

  // WebUiHost: the camera and the position.
  void stop_camera() override;
  void start_camera() override;
  std::optional<LocationFix> last_location() override { return location_; }

  // What a window shows; without one (these defaults) there is nothing to show.
  void set_gesture_recognizers(bool) override {}
  void update_title_bar(const std::string&, bool, bool, bool,
                        const std::optional<std::string>&) override {}
  void set_title_label(const std::string&) override {}
  void show_progress(bool, const std::string&, double) override {}
  void share(const std::string&, const std::string&, const std::string&) override {}
  void select_tab(int, bool) override {}
  void show_footer() override {}
  void hide_footer() override {}
  void set_search_placeholder(const std::string&) override {}
  void show_search(bool, int) override {}
  void hide_search() override {}
  void clear_search_bar() override {}
  void set_network_activity_indicator(bool) override {}
  void bring_bars_to_front() override {}
  void fade_out_splash() override {}
  void show_load_failure(bool) override {}
  int current_tab_index() override { return 0; }

 protected:
  // An alert tagged for the compose screen was answered.
  virtual void compose_alert_answered() {}

 private:
  // The quit question was answered: kept editing, or the app ends (the placement thrown away
  // first unless the service has stored it).
  void answer_quit_question(int button);

  Tervala* core_ = nullptr;
  FrameLoop* frame_loop_ = nullptr;
  bool web_ui_visible_ = false;
  std::optional<LocationFix> location_;
  PlacementQuestion quit_question_{*this, &shell::quit_question};

 protected:
  // Last: it calls back into this object, so it is built after everything above.
  WebUiController web_ui_;
};

}  // namespace shell
