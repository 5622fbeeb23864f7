// test-labels: gui
#include "app/desktop/window_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/net/testing/loopback_server.h"
#include "app/shell/facebook_share_view_controller.h"
#include "platform/glib_run_loop.h"
#include "platform/gtk/testing/display.h"
#include "platform/gtk/testing/screen.h"
#include "platform/gtk/webkit_web_views.h"
#include "platform/shell_bridge.h"
#include "platform/testing/recording_analytics_sink.h"
#include "platform/testing/recording_shell.h"
#include "platform/testing/recording_web_views.h"
#include "sdk/core/file_util.h"
#include "sdk/core/png_writer.h"
#include "sdk/core/testing/temp_directory.h"

namespace desktop {
namespace {

namespace pt = platform::testing;
using Colour = std::array<int, 3>;

constexpr int kW = 320, kH = 480;

std::string resources() {
  const char* root = std::getenv("VEXEL_SOURCE_DIR");
  return root ? std::string(root) + "/resources" : "resources";
}

// The window, its controller and the loop they run on; the page's views are chosen by the
// test (WebKit's, or recording ones that show nothing).
class WindowControllerTest : public ::testing::Test {
 protected:
  void open(platform::WebViewFactory& views) {
    platform::set_main_run_loop(&loop);
    shell::WebUiSettings web;
    web.ui_address = ui_address;
    web.version = "1.0";
    WindowSettings settings;
    settings.resources_folder = resources();
    settings.sharing.pictures_folder = pictures.path();
    controller = std::make_unique<WindowController>(window, loop, views, web, settings);
    controller->on_startup_alert = [this](int tag, int button) {
      startup_answers.push_back(std::to_string(tag) + ":" + std::to_string(button));
    };
    window.show();
    pt::settle();
  }
  ~WindowControllerTest() override {
    controller.reset();
    platform::set_main_run_loop(nullptr);
  }

  pt::ScreenImage screen() {
    const auto [x, y] = pt::screen_position(window.gl_view().widget());
    return pt::read_screen(x, y, kW, kH);
  }
  // Paints the GL view one colour, as a drawn frame would.
  void present(const Colour& c) {
    std::vector<unsigned char> rgba(kW * kH * 4, 255);
    for (int i = 0; i < kW * kH; ++i) std::copy(c.begin(), c.end(), rgba.begin() + i * 4);
    window.gl_view().present_rgba(rgba.data());
  }
  // The button the alert on top shows for the index.
  GtkWidget* alert_button(int index) {
    GtkWidget* top = controller->alerts().top();
    return top ? gtk_dialog_get_widget_for_response(GTK_DIALOG(top), index) : nullptr;
  }

  util::testing::TempDirectory pictures;
  platform::GlibRunLoop loop;
  // Made once the display is known to be there.
  std::unique_ptr<platform::PhoneWindow> phone =
      gtk_init_check(nullptr, nullptr)
          ? std::make_unique<platform::PhoneWindow>(kW, kH, "Realmscope")
          : nullptr;
  platform::PhoneWindow& window = *phone;
  std::string ui_address = "about:blank";
  std::unique_ptr<WindowController> controller;
  std::vector<std::string> startup_answers;
};

TEST_F(WindowControllerTest, TheGlViewThePageAndTheBarsLieWhereTheScreenPutsThem) {
  VEXEL_REQUIRE_DISPLAY();
  // As the program runs the engine: drawing into shared memory, not with GL.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
  platform::WebKitWebViews views(window.overlay());
  // A page that is blue in its top 150 points and red below, from a real server: the page
  // must come from an http address.
  network::testing::LoopbackServer server;
  network::testing::LoopbackServer::Reply page;
  page.content_type = "text/html";
  page.body =
      "<body style='margin:0;background:rgb(255,0,0)'><div "
      "style='height:150px;background:rgb(0,0,255)'></div></body>";
  server.script("/app/", page);
  ui_address = server.url("/app/");
  open(views);
  const Colour camera{20, 110, 30};
  present(camera);
  // Before the page shows, the splash covers everything.
  pt::settle();
  EXPECT_FALSE(pt::colours_near(screen().at(160, 300), camera, 10));

  controller->show_ui("", true);
  ASSERT_TRUE(pt::run_until([&] { return controller->web_ui().web_ui().page_loaded(); }, 20));
  controller->web_ui().web_ui().animate_in();  // the page's "on_loaded"
  ASSERT_TRUE(pt::run_until([&] { return controller->splash() == nullptr; }, 5));
  pt::run_for(0.4);  // the footer's slide
  pt::settle();
  pt::ScreenImage shown = screen();
  pt::save_screenshot(shown, "window_page_and_bars");
  // The title bar over the top 49 points: its dark blue, the logo in the middle.
  EXPECT_TRUE(pt::colours_near(shown.at(80, 25), {26, 52, 82}, 8))
      << ::testing::PrintToString(shown.at(80, 25));
  EXPECT_GT(shown.distinct_colours(100, 5, 120, 40), 3);
  // The page from 44 points down to the footer, under the title bar's lower edge.
  EXPECT_EQ(shown.at(160, 52), (Colour{0, 0, 255}));
  EXPECT_EQ(shown.at(160, 190), (Colour{0, 0, 255}));
  EXPECT_EQ(shown.at(160, 300), (Colour{255, 0, 0}));
  EXPECT_EQ(shown.at(160, kH - 56), (Colour{255, 0, 0}));
  // The footer's 54 points at the bottom, the first tab selected (its pattern is blue-grey,
  // the others' background light grey).
  const Colour selected = shown.at(3, kH - 50), plain = shown.at(67, kH - 50);
  EXPECT_GT(selected[2] - selected[0], 20) << ::testing::PrintToString(selected);
  EXPECT_LT(std::abs(plain[2] - plain[0]), 12) << ::testing::PrintToString(plain);
  EXPECT_GT(plain[0], 200);

  // The progress panel dims the page and the camera's frame around its white box.
  platform::shell_show_progress(controller.get(), true, "Downloading", 0.5);
  ASSERT_TRUE(pt::run_until([&] { return controller->progress_panel_view().shown(); }, 5));
  pt::settle();
  shown = screen();
  pt::save_screenshot(shown, "window_progress_over_page");
  EXPECT_TRUE(pt::colours_near(shown.at(160, 400), {128, 0, 0}, 3))
      << ::testing::PrintToString(shown.at(160, 400));
  EXPECT_TRUE(pt::colours_near(shown.at(20, 200), {255, 255, 255}, 30));
  // The bar, 10 points into the box and 280 wide (in the lower half of its 30-point frame, 50
  // points down the box), is filled to half: blue at a quarter of its length, pale at three
  // quarters.
  const int bar_y = 170 + 50 + 24;
  const Colour filled = shown.at(20 + 70, bar_y), empty = shown.at(20 + 210, bar_y);
  EXPECT_GT(filled[2] - filled[0], 60) << ::testing::PrintToString(filled);
  EXPECT_LT(std::abs(empty[2] - empty[0]), 20) << ::testing::PrintToString(empty);
  platform::shell_show_progress(controller.get(), false, "", 1);
  ASSERT_TRUE(pt::run_until([&] { return !controller->progress_panel_view().shown(); }, 5));

  // Put away: the page goes and the footer slides off; the title bar stays.
  controller->hide_ui();
  pt::run_for(0.5);
  pt::settle();
  shown = screen();
  pt::save_screenshot(shown, "window_page_hidden");
  EXPECT_TRUE(pt::colours_near(shown.at(160, 120), camera, 2));
  EXPECT_TRUE(pt::colours_near(shown.at(3, kH - 5), camera, 2));
  EXPECT_TRUE(pt::colours_near(shown.at(80, 25), {26, 52, 82}, 8));
}

TEST_F(WindowControllerTest, AlertsAnswerWithTheButtonChosenAndEscapeWithTheirCancelButton) {
  VEXEL_REQUIRE_DISPLAY();
  platform::RecordingWebViews views;
  open(views);
  platform::shell_show_still_looking_prompt(controller.get());
  ASSERT_EQ(controller->alerts().open_count(), 1u);
  pt::settle();
  const auto [dx, dy] = pt::screen_position(controller->alerts().top());
  const GtkWidget* top = controller->alerts().top();
  pt::save_screenshot(pt::read_screen(dx, dy, gtk_widget_get_allocated_width(GTK_WIDGET(top)),
                                      gtk_widget_get_allocated_height(GTK_WIDGET(top))),
                      "alert_still_looking");
  ASSERT_TRUE(pt::click_widget(alert_button(1)));  // "Place creation"
  ASSERT_TRUE(pt::run_until([&] { return !startup_answers.empty(); }, 5));
  EXPECT_EQ(startup_answers, std::vector<std::string>{"12:1"});
  EXPECT_EQ(controller->alerts().open_count(), 0u);

  platform::shell_show_still_looking_prompt(controller.get());
  pt::settle();
  ASSERT_TRUE(pt::press_key("Escape"));
  ASSERT_TRUE(pt::run_until([&] { return startup_answers.size() == 2; }, 5));
  EXPECT_EQ(startup_answers[1], "12:0");  // "Keep looking"

  // The core's alerts have no cancel button: Escape leaves them, their "OK" closes them.
  platform::shell_show_alert(controller.get(), "Upload failed", "Try again later.");
  pt::settle();
  ASSERT_TRUE(pt::press_key("Escape"));
  EXPECT_EQ(controller->alerts().open_count(), 1u);
  ASSERT_TRUE(pt::click_widget(alert_button(0)));
  EXPECT_TRUE(pt::run_until([&] { return controller->alerts().open_count() == 0; }, 5));
  EXPECT_EQ(startup_answers.size(), 2u);
}

TEST_F(WindowControllerTest, SharingSavesThePictureOpensTheNetworksPagesAndRecordsTheShares) {
  VEXEL_REQUIRE_DISPLAY();
  platform::RecordingWebViews views;
  platform::RecordingShell system;  // the URL opener records what it is given
  platform::RecordingAnalyticsSink analytics;
  open(views);
  util::testing::TempDirectory shots;
  const std::string screenshot = shots.file("share_screenshot.png");
  std::vector<unsigned char> pixels(64 * 48 * 3, 200);
  vision::write_png_file(screenshot, pixels.data(), 64, 48, 3, 64 * 3);

  controller->share("placed_world/42", screenshot, "Check out this placed Blockterra world");
  ASSERT_EQ(controller->alerts().open_count(), 1u);  // "Share to...": Facebook, Twitter, Cancel
  ASSERT_TRUE(pt::click_widget(alert_button(0)));
  ASSERT_TRUE(pt::run_until([&] { return controller->compose_dialog() != nullptr; }, 5));
  // The picture went to the pictures folder, whole.
  std::vector<unsigned char> saved, original;
  ASSERT_TRUE(util::read_regular_file(controller->sharing_services().last_saved_picture(), saved));
  ASSERT_TRUE(util::read_regular_file(screenshot, original));
  EXPECT_EQ(saved, original);
  EXPECT_EQ(controller->sharing_services().last_saved_picture().rfind(pictures.path(), 0), 0u);
  // The compose screen: the picture, the grey placeholder, Post.
  ComposeDialog& compose = *controller->compose_dialog();
  pt::settle();
  EXPECT_TRUE(compose.screen().comment_is_placeholder());
  const auto [cx, cy] = pt::screen_position(compose.dialog());
  pt::save_screenshot(pt::read_screen(cx, cy, gtk_widget_get_allocated_width(compose.dialog()),
                                      gtk_widget_get_allocated_height(compose.dialog())),
                      "compose_screen");
  ASSERT_TRUE(pt::click_widget(
      gtk_dialog_get_widget_for_response(GTK_DIALOG(compose.dialog()), 1)));  // Post
  ASSERT_TRUE(pt::run_until([&] { return controller->alerts().open_count() == 1; }, 5));
  const std::string link = "https://www.realmscope.example/placed_world/42";
  ASSERT_FALSE(system.calls.empty());
  EXPECT_EQ(system.calls.back(),
            (platform::RecordingShell::Call{
                "open_url",
                {"https://www.facebook.com/sharer/sharer.php?u=https%3A%2F%2Fwww.realmscope.example"
                 "%2Fplaced_world%2F42"}}));
  gchar* clip = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  EXPECT_EQ(std::string(clip ? clip : ""), link);
  g_free(clip);
  ASSERT_TRUE(pt::click_widget(alert_button(0)));  // "Result": what the post did
  EXPECT_TRUE(pt::run_until([&] { return controller->compose_dialog() == nullptr; }, 5));

  // Without a link or a picture, Twitter's page gets the app's own text.
  controller->share("", "", "");
  ASSERT_TRUE(pt::click_widget(alert_button(1)));
  ASSERT_TRUE(pt::run_until([&] { return analytics.hits().size() == 2; }, 5));
  EXPECT_EQ(system.calls.back().args.at(0),
            "https://twitter.com/intent/tweet?text=Just%20placed%20a%20Blockterra%20world%20in%20"
            "reality%21&url=https%3A%2F%2Fwww.realmscope.example");
  const std::vector<platform::AnalyticsHit> hits = analytics.hits();
  EXPECT_EQ(hits[0],
            (platform::AnalyticsHit{"social", {{"network", "Facebook"}, {"action", "share"}}}));
  EXPECT_EQ(hits[1].fields.at("network"), "PostToTwitter");
}

}  // namespace
}  // namespace desktop
