// The window controller of the program without a window: alerts are printed and answered
// with their first button on a later turn of the loop, the progress panel's titles are
// printed, the web user interface runs on headless views (no page ever loads), the title bar
// is a model nobody sees, and there is no splash and no sharing to show.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/shell/app_controller.h"
#include "app/shell/bars.h"
#include "platform/run_loop.h"
#include "platform/web_view.h"

namespace app_program {

// Web views for a program without a display: each loads nothing, so no page ever finishes
// loading, every script answers "" (later, as a real page would) and a fade ends at once.
class HeadlessWebViews : public platform::WebViewFactory {
 public:
  std::unique_ptr<platform::WebView> create(platform::WebViewDelegate&) override;
};

class ConsoleController : public shell::AppController {
 public:
  // root: the view's frame in points, where the title bar's model lays its items out.
  ConsoleController(platform::RunLoop& loop, platform::WebViewFactory& views,
                    const shell::WebUiSettings& settings, const QbRect& root)
      : AppController(views, settings), loop_(loop), bars_(*this, root) {}

  void set_core(Tervala* core) override;

  // Printed; there is no splash, no tabs and no sharing here, and the title bar is a model
  // nobody sees, whose buttons scripted presses use.
  void show_alert(const platform::Alert& alert) override;
  // Every alert here is answered as soon as it is shown: none is ever open to take down.
  void dismiss_alert(int) override {}
  void show_progress(bool visible, const std::string& message, double) override;
  void update_title_bar(const std::string& title, bool has_back, bool has_cancel, bool has_done,
                        const std::optional<std::string>& right_item) override;
  void set_title_label(const std::string& text) override;
  shell::Bars* bars() override { return &bars_; }

 private:
  platform::RunLoop& loop_;
  shell::Bars bars_;
};

}  // namespace app_program
