#include "tools/vexel-app/window_main.h"

#include <iostream>
#include <memory>
#include <vector>

#if VEXEL_WITH_DESKTOP
#include <gtk/gtk.h>

#include "app/desktop/window_controller.h"
#include "platform/app_paths.h"
#include "platform/gtk/app_instance.h"
#include "platform/gtk/phone_window.h"
#include "platform/gtk/webkit_web_views.h"
#endif

namespace app_program {

bool is_app_link(const std::string& text) {
  return text.rfind("realmscope://", 0) == 0;
}

#if VEXEL_WITH_DESKTOP

namespace {

// Hands the links (or, without one, a request to come to the front) to the app running in
// this session; false when none runs or there is no session bus to reach it through.
bool hand_to_running_app(platform::AppInstance& instance, const std::vector<std::string>& links,
                         bool& registered) {
  std::string error;
  registered = instance.register_instance(error);
  if (!registered) {
    std::cerr << "vexel-app: no session bus, so links from other programs cannot reach the app ("
              << error << ")\n";
    return false;
  }
  if (!instance.is_remote()) return false;
  instance.send_to_primary(links);
  std::cout << (links.empty()       ? "vexel-app: the running app comes to the front\n"
                : links.size() == 1 ? "vexel-app: link handed to the running app\n"
                                    : "vexel-app: links handed to the running app\n");
  return true;
}

AppResult run_in_window(AppOptions o, const std::string& link, platform::AppInstance& instance) {
  // The page's engine would otherwise draw with GL in this process and take the thread's GL
  // context from the app's renderer: it draws into shared memory instead.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
  platform::PhoneWindow window(o.view_width, o.view_height, "Realmscope");
  platform::WebKitWebViews views(window.overlay());
  o.web_views = &views;
  o.system_link = link;
  desktop::WindowController* controller = nullptr;
  o.make_controller = [&](platform::RunLoop& loop, platform::WebViewFactory& page_views,
                          const shell::WebUiSettings& web_settings) {
    desktop::WindowSettings settings;
    settings.resources_folder = platform::resources_folder();
    auto made = std::make_unique<desktop::WindowController>(window, loop, page_views, web_settings,
                                                            settings);
    controller = made.get();
    return made;
  };
  instance.set_link_handler([&](const std::string& arrived) {
    gtk_window_present(window.window());
    if (controller) controller->open_link(arrived, false);
  });
  instance.set_activate_handler([&] { gtk_window_present(window.window()); });
  window.show();
  const AppResult result = run_app(o);
  controller = nullptr;
  instance.set_link_handler(nullptr);
  instance.set_activate_handler(nullptr);
  return result;
}

}  // namespace

std::optional<int> launch_app(AppOptions o, const std::string& link, bool headless,
                              AppResult& result) {
  const bool display = !headless && gtk_init_check(nullptr, nullptr);
  if (display || o.sequence_dir.empty()) {
    platform::AppInstance instance(kAppId);
    bool registered = false;
    // A link is a link however it was given: the running app opens both forms.
    std::vector<std::string> links;
    if (!o.open_link.empty()) links.push_back(o.open_link);
    if (!link.empty()) links.push_back(link);
    if (hand_to_running_app(instance, links, registered)) return 0;
    if (o.sequence_dir.empty()) {
      std::cerr << "vexel-app: no running app to open " << links.front()
                << " in; start one with a sequence folder\n";
      return 1;
    }
    result = run_in_window(std::move(o), link, instance);
    return std::nullopt;
  }
  if (!headless) std::cout << "vexel-app: no display, running headless\n";
  o.system_link = link;
  result = run_app(o);
  return std::nullopt;
}

#else

std::optional<int> launch_app(AppOptions o, const std::string& link, bool headless,
                              AppResult& result) {
  if (o.sequence_dir.empty()) {
    std::cerr << "vexel-app: this build has no desktop support to hand "
              << (link.empty() ? o.open_link : link) << " to a running app\n";
    return 1;
  }
  if (!headless) std::cout << "vexel-app: built without a window, running headless\n";
  o.system_link = link;
  result = run_app(o);
  return std::nullopt;
}

#endif

}  // namespace app_program
