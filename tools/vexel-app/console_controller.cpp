#include "tools/vexel-app/console_controller.h"

#include <functional>
#include <iostream>

namespace app_program {

namespace {

class HeadlessView : public platform::WebView {
 public:
  void load(const std::string&) override {}
  std::string evaluate_javascript(const std::string&) override { return ""; }
  void animate_alpha(double, double, std::function<void()> done) override {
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
  const int tag = alert.tag;
  loop_.post([this, tag] { answer_alert(tag, 0); });
}

void ConsoleController::show_progress(bool visible, const std::string& message, double) {
  if (visible && !message.empty()) std::cout << "Progress: " << message << "\n";
}

}  // namespace app_program
