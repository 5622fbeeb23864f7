// The window controller of the program without a window: alerts are printed and answered
// with their first button on a later turn of the loop, the progress panel's titles are
// printed, the web user interface runs on headless views (no page ever loads), and there are
// no bars, no splash and no sharing to show.
#pragma once

#include <memory>
#include <string>

#include "app/shell/app_controller.h"
#include "platform/run_loop.h"
#include "platform/web_view.h"

namespace app_program {

// Web views for a program without a display: each loads nothing, so no page ever finishes
// loading, every script answers "" and a fade ends at once.
class HeadlessWebViews : public platform::WebViewFactory {
 public:
  std::unique_ptr<platform::WebView> create(platform::WebViewDelegate&) override;
};

class ConsoleController : public shell::AppController {
 public:
  ConsoleController(platform::RunLoop& loop, platform::WebViewFactory& views,
                    const shell::WebUiSettings& settings)
      : AppController(views, settings), loop_(loop) {}

  // platform::ShellController
  void show_alert(const platform::Alert& alert) override;
  void set_gesture_recognizers(bool) override {}
  void update_title_bar(const std::string&, bool, bool, bool,
                        const std::optional<std::string>&) override {}
  void set_title_label(const std::string&) override {}
  void show_progress(bool visible, const std::string& message, double) override;
  void share(const std::string&, const std::string&, const std::string&) override {}

  // shell::WebUiHost: no bars, no splash, no tabs here.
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
  int current_tab_index() override { return 0; }

 private:
  platform::RunLoop& loop_;
};

}  // namespace app_program
