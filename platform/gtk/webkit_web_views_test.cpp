// test-labels: gui
#include "platform/gtk/webkit_web_views.h"

#include "platform/gtk/testing/display.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

class RecordingDelegate : public platform::WebViewDelegate {
 public:
  std::vector<std::string> navigations;
  int loads = 0;
  bool should_start_load(const std::string& url) override {
    navigations.push_back(url);
    return url.rfind("appcmd://", 0) != 0;
  }
  void did_finish_load() override { ++loads; }
  void did_pull_to_refresh() override {}
};

// Runs the main context until the condition holds or ten seconds have passed.
bool run_until(const std::function<bool()>& condition) {
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!condition() && g_get_monotonic_time() < deadline)
    g_main_context_iteration(nullptr, FALSE);
  return condition();
}

TEST(WebKitWebViewsTest, CommandsArriveAsRefusedNavigationsAndScriptsAnswerSynchronously) {
  VEXEL_REQUIRE_DISPLAY();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show_all(window);

  platform::WebKitWebViews views(GTK_OVERLAY(overlay));
  RecordingDelegate delegate;
  {
    std::unique_ptr<platform::WebView> view = views.create(delegate);
    view->load(
        "data:text/html,<html><body><script>function go() { "
        "location.href = 'appcmd://show_tab%257C2'; }</script></body></html>");
    ASSERT_TRUE(run_until([&] { return delegate.loads == 1; }));
    EXPECT_EQ(view->evaluate_javascript("1 + 1"), "2");
    EXPECT_EQ(view->evaluate_javascript("'a' + \"b\""), "ab");
    EXPECT_EQ(view->evaluate_javascript("undefined_name.x"), "");
    view->evaluate_javascript("go()");
    ASSERT_TRUE(run_until([&] { return delegate.navigations.size() == 2; }))
        << testing::PrintToString(delegate.navigations);
    // A "|" may not stand in an address's host: pages send it escaped, and it arrives so.
    EXPECT_EQ(delegate.navigations[1], "appcmd://show_tab%7C2");
    bool faded = false;
    view->animate_alpha(1.0, 0.05, [&] { faded = true; });
    EXPECT_TRUE(run_until([&] { return faded; }));
  }
  gtk_widget_destroy(window);
}

}  // namespace
