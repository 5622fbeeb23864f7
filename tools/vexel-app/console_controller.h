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

  // Printed; there are no bars, splash, tabs or sharing here.
  void show_alert(const platform::Alert& alert) override;
  void show_progress(bool visible, const std::string& message, double) override;

 private:
  platform::RunLoop& loop_;
};

}  // namespace app_program
