/*
 * Carries out the console controller and its headless views: script results come back through the
 * main run loop, alerts are printed and answered through loop_, and title-bar calls go straight to
 * the bars model, which set_core keeps on the same core as the controller.
 */
#include "tools/vexel-app/console_controller.h"

#include <functional>
#include <iostream>

#include "platform/run_loop.h"

namespace app_program {

namespace {

class HeadlessView : public platform::WebView {
 public:
  void load(const std::string&) override {}
  void stop_loading() override {}
  void evaluate_javascript(const std::string&, platform::ScriptResult on_result) override {
    // on_result is copied into the posted task, so it outlives this call's argument.
    if (on_result) platform::main_run_loop().post([on_result] { on_result(""); });
  }
  void run_private_script(const std::string&) override {}
  void animate_alpha(double, double, std::function<void()> done) override {
    // done runs inside this call, before it returns, so a caller's completion code runs while
    // animate_alpha is still on the stack.
    if (done) done();
  }
  void set_refresh_enabled(bool) override {}
  void refresh_finished() override {}
};

}  // namespace

std::unique_ptr<platform::WebView> HeadlessWebViews::create(platform::WebViewDelegate&) {
  return std::make_unique<HeadlessView>();
}

void ConsoleController::show_alert(const platform::Alert& alert) {
  std::cout << "Alert: " << alert.title << ": " << alert.message << "\n";
  // Only the tag is copied into the task, since the alert is held by reference; button 0 is
  // answered after show_alert has returned.
  const int tag = alert.tag;
  loop_.post([this, tag] { answer_alert(tag, 0); });
}

void ConsoleController::set_core(Tervala* core) {
  AppController::set_core(core);
  bars_.set_core(core);
}

void ConsoleController::update_title_bar(const std::string& title, bool has_back,
                                         bool has_cancel, bool has_done,
                                         const std::optional<std::string>& right_item) {
  bars_.update_title_bar(title, has_back, has_cancel, has_done, right_item);
}

void ConsoleController::set_title_label(const std::string& text) { bars_.set_title_label(text); }

void ConsoleController::show_progress(bool visible, const std::string& message, double) {
  // The progress value is ignored, and hiding or an empty message prints nothing.
  if (visible && !message.empty()) std::cout << "Progress: " << message << "\n";
}

}  // namespace app_program
