// test-labels: gui
#include "app/desktop/window_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/net/testing/loopback_server.h"
#include "app/shell/command_channel.h"
#include "app/shell/facebook_share_view_controller.h"
#include "app/shell/startup.h"
#include "platform/glib_run_loop.h"
#include "platform/gtk/signal.h"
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
    web.api_script_path = api_script;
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
  // Waits until the progress panel shows the message, wholly faded in, and the window has
  // laid it out: a panel going away may still be up, and a new one comes in over a while.
  bool panel_up(const std::string& message) {
    ProgressPanelView& view = controller->progress_panel_view();
    const bool up = pt::run_until([&] {
      return view.shown() &&
             gtk_label_get_text(GTK_LABEL(view.title())) == platform::shell_upper_case(message) &&
             gtk_widget_get_opacity(gtk_widget_get_parent(view.title())) >= 1.0;
    });
    pt::settle();
    return up;
  }
  // Waits until the bars and the page have stopped moving, and the window shows where.
  void slid() {
    pt::run_until([&] { return !window.animating(); });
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
  std::string api_script;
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
  ASSERT_TRUE(pt::run_until([&] { return controller->web_ui().web_ui().page_loaded(); }));
  controller->web_ui().web_ui().animate_in();  // the page's "on_loaded"
  ASSERT_TRUE(pt::run_until([&] { return controller->splash() == nullptr; }));
  slid();  // the footer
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
  ASSERT_TRUE(panel_up("Downloading"));
  shown = screen();
  pt::save_screenshot(shown, "window_progress_over_page");
  EXPECT_TRUE(pt::colours_near(shown.at(160, 400), {128, 0, 0}, 3))
      << ::testing::PrintToString(shown.at(160, 400));
  // The camera stands still while the page is up: where the bars leave the GL view open, a
  // plain dark colour, not its old frame.
  for (const int y : {0, 43, kH - 49, kH - 1}) {
    EXPECT_EQ(shown.distinct_colours(0, y, kW, 1), 1) << y;
    EXPECT_TRUE(pt::colours_near(shown.at(160, y), {0, 0, 0}, 3))
        << y << ": " << ::testing::PrintToString(shown.at(160, y));
  }
  EXPECT_TRUE(pt::colours_near(shown.at(20, 200), {255, 255, 255}, 30));
  // The bar, 10 points into the box and 280 wide (in the lower half of its 30-point frame, 50
  // points down the box), is filled to half: blue at a quarter of its length, pale at three
  // quarters.
  const int bar_y = 170 + 50 + 24;
  const Colour filled = shown.at(20 + 70, bar_y), empty = shown.at(20 + 210, bar_y);
  EXPECT_GT(filled[2] - filled[0], 60) << ::testing::PrintToString(filled);
  EXPECT_LT(std::abs(empty[2] - empty[0]), 20) << ::testing::PrintToString(empty);
  platform::shell_show_progress(controller.get(), false, "", 1);
  ASSERT_TRUE(pt::run_until([&] { return !controller->progress_panel_view().shown(); }));

  // Put away: the page goes and the footer slides off; the title bar stays.
  controller->hide_ui();
  slid();
  pt::run_until([&] { return pt::colours_near(screen().at(160, 120), camera, 2); });
  shown = screen();
  pt::save_screenshot(shown, "window_page_hidden");
  EXPECT_TRUE(pt::colours_near(shown.at(160, 120), camera, 2));
  EXPECT_TRUE(pt::colours_near(shown.at(3, kH - 5), camera, 2));
  EXPECT_TRUE(pt::colours_near(shown.at(80, 25), {26, 52, 82}, 8));

  // With the camera running, the panel dims its live frames.
  platform::shell_show_progress(controller.get(), true, "Loading...", 0);
  ASSERT_TRUE(panel_up("Loading..."));
  shown = screen();
  pt::save_screenshot(shown, "window_progress_over_camera");
  EXPECT_TRUE(pt::colours_near(shown.at(160, 20), {10, 55, 15}, 3))
      << ::testing::PrintToString(shown.at(160, 20));
  platform::shell_show_progress(controller.get(), false, "", -2.0);
}

// A link opened at start-up: its panel comes up over the splash, and the page, not loaded yet,
// comes under both, before the panel or after it. Until the page is in, the splash shows whole
// behind the panel, dimmed, not cut by the page's frame; once the page is in, a plain dark
// colour lies where the bars were.
TEST_F(WindowControllerTest, APanelAtStartUpLiesOverTheWholeSplashUntilThePageIsIn) {
  VEXEL_REQUIRE_DISPLAY();
  platform::RecordingWebViews views;
  for (const bool page_first : {true, false}) {
    SCOPED_TRACE(page_first ? "the page first" : "the panel first");
    controller.reset();
    open(views);
    present({20, 110, 30});  // a frame from before the page, under the splash
    const pt::ScreenImage splash = screen();
    if (page_first) controller->show_ui("", false);
    platform::shell_show_progress(controller.get(), true, "Downloading creation...", 0.5);
    ASSERT_TRUE(panel_up("Downloading creation..."));
    if (!page_first) controller->show_ui("", false);
    pt::run_for(0.4);
    pt::settle();
    pt::ScreenImage shown = screen();
    pt::save_screenshot(shown, std::string("window_progress_over_splash_") +
                                   (page_first ? "page_first" : "panel_first"));
    // Left of the panel's box, above, across and below the page's frame: the splash at half.
    for (const int y : {20, 60, 200, kH - 100, kH - 20}) {
      const Colour want = splash.at(5, y);
      const Colour got = shown.at(5, y);
      EXPECT_TRUE(pt::colours_near(got, {want[0] / 2, want[1] / 2, want[2] / 2}, 3))
          << y << ": " << ::testing::PrintToString(got) << " over "
          << ::testing::PrintToString(want);
    }

    controller->web_ui().web_ui().animate_in();  // the page is in
    pt::settle();
    shown = screen();
    for (const int y : {0, 43, 60, kH - 49, kH - 1}) {
      EXPECT_EQ(shown.distinct_colours(0, y, kW, 1), 1) << y;
      EXPECT_TRUE(pt::colours_near(shown.at(160, y), {0, 0, 0}, 3))
          << y << ": " << ::testing::PrintToString(shown.at(160, y));
    }
  }
  controller.reset();  // before the views its page view belongs to
}

// A creation opened from the page under the panel: once it has been read, the page goes with
// its footer and then the panel. From the panel's going on, no frame the window paints shows
// the footer's tabs over the creation.
TEST_F(WindowControllerTest, TheFooterHasGoneWhenThePanelOverAnOpeningCreationGoes) {
  VEXEL_REQUIRE_DISPLAY();
  platform::RecordingWebViews views;
  open(views);
  // The page in after start-up, with its footer; the splash goes.
  controller->show_ui("", false);
  controller->web_ui().web_ui().animate_in();
  ASSERT_TRUE(pt::run_until([&] { return controller->splash() == nullptr; }));
  slid();
  const Colour camera{20, 110, 30};
  present(camera);
  ASSERT_FALSE(pt::colours_near(screen().at(3, kH - 5), camera, 10)) << "the footer is in";
  platform::shell_show_progress(controller.get(), true, "Parsing creation...", 0.9);
  ASSERT_TRUE(panel_up("Parsing creation..."));

  // What each frame painted without the panel shows in the footer's rows.
  struct Watch {
    std::function<void()> after_paint;
  } watch;
  int frames = 0;
  std::vector<std::string> tabs_seen;
  watch.after_paint = [&] {
    if (controller->progress_panel_view().shown()) return;
    ++frames;
    const pt::ScreenImage shown = screen();
    for (const int x : {3, 100, 200, kW - 4}) {
      for (const int y : {kH - 50, kH - 25, kH - 2}) {
        if (pt::colours_near(shown.at(x, y), camera, 10)) continue;
        tabs_seen.push_back("frame " + std::to_string(frames) + " at " + std::to_string(x) + "," +
                            std::to_string(y));
        if (tabs_seen.size() == 1) pt::save_screenshot(shown, "window_footer_over_creation");
      }
    }
  };
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.window()));
  const gulong handler = g_signal_connect(clock, "after-paint",
                                          platform::signal_handler(+[](GdkFrameClock*, gpointer p) {
                                            static_cast<Watch*>(p)->after_paint();
                                          }),
                                          &watch);
  // As the core asks once the creation has been read: the page goes, then, on the loop, the
  // panel.
  controller->hide_ui();
  platform::shell_show_progress(controller.get(), false, "", -2.0);
  ASSERT_TRUE(pt::run_until([&] { return !controller->progress_panel_view().shown(); }));
  slid();
  g_signal_handler_disconnect(clock, handler);
  EXPECT_GT(frames, 0);
  EXPECT_TRUE(tabs_seen.empty()) << ::testing::PrintToString(tabs_seen);
  EXPECT_TRUE(pt::colours_near(screen().at(3, kH - 5), camera, 2));
  controller.reset();
}

// The local service's page from its own files, with two creations and a placed world.
void serve_local_page(network::testing::LoopbackServer& server) {
  const char* root = std::getenv("VEXEL_SOURCE_DIR");
  const std::string folder = std::string(root ? root : ".") + "/tools/vexel-service/page/";
  const std::vector<std::array<std::string, 3>> files = {
      {"/app/", "index.html", "text/html"},
      {"/app/page.css", "page.css", "text/css"},
      {"/app/page.js", "page.js", "application/javascript"}};
  for (const auto& [path, file, type] : files) {
    std::vector<unsigned char> bytes;
    util::read_regular_file(folder + file, bytes);
    network::testing::LoopbackServer::Reply reply;
    reply.content_type = type;
    reply.body.assign(bytes.begin(), bytes.end());
    server.script(path, reply);
  }
  network::testing::LoopbackServer::Reply listing;
  listing.content_type = "application/json";
  listing.body = R"({"creations": [
      {"id": "w1", "name": "Hills", "image": null, "link": "realmscope://world/w1/open"},
      {"id": "w2", "name": "Stone floor", "image": null, "link": "realmscope://world/w2/open"}],
    "placed_worlds": [{"id": "p1", "title": "On the desk", "world_id": "w1", "image": null,
      "link": "realmscope://placed_world/p1/open"}]})";
  server.script("/app/creations.json", listing);
}

TEST_F(WindowControllerTest, ThePageKeepsNothingOfWhatItShowedBeforeATabOrASearch) {
  VEXEL_REQUIRE_DISPLAY();
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
  platform::WebKitWebViews views(window.overlay());
  network::testing::LoopbackServer server;
  serve_local_page(server);
  ui_address = server.url("/app/");
  api_script = resources() + "/api.js";
  open(views);
  present({20, 110, 30});
  const auto page_shown = [&] {
    return pt::run_until([&] { return controller->splash() == nullptr; }) &&
           pt::run_until([&] { return controller->web_ui().web_ui().page_loaded(); });
  };
  // What the page's script says, once it has answered.
  const auto page = [&](const std::string& script) {
    std::optional<std::string> answer;
    controller->web_ui().web_ui().execute_javascript(
        script, [&](const std::string& text) { answer = text; });
    pt::run_until([&] { return answer.has_value(); });
    return answer.value_or("<no answer>");
  };
  // The page's frame below the bars, as the screen shows it once everything has moved.
  const int top = 49, bottom = kH - 54;
  const auto page_pixels = [&](const std::string& name) {
    slid();
    pt::ScreenImage shown = screen();
    // The page's engine draws in its own process: its picture is done once it holds still.
    pt::run_until([&] {
      pt::run_for(0.3);
      const pt::ScreenImage later = screen();
      const std::size_t from = top * kW * 3, to = bottom * kW * 3;
      const bool still =
          std::equal(later.rgb.begin() + from, later.rgb.begin() + to, shown.rgb.begin() + from);
      shown = later;
      return still;
    });
    pt::save_screenshot(shown, name);
    return shown;
  };
  controller->show_ui("", true);
  ASSERT_TRUE(page_shown());
  ASSERT_TRUE(
      pt::run_until([&] { return page("document.querySelectorAll('.card').length") == "3"; }));

  struct Case {
    const char* name;
    std::function<void()> act;  // through the bars, as a user does
    const char* again;          // brings a freshly loaded page to the same state
  };
  const std::vector<Case> cases = {
      {"tabs",
       [&] {
         ASSERT_TRUE(pt::click_widget(controller->bar_views().tab_button(1)));
         pt::run_for(0.5);
         ASSERT_TRUE(pt::click_widget(controller->bar_views().tab_button(2)));
       },
       ""},
      {"search",
       [&] {
         ASSERT_TRUE(pt::click_widget(controller->bar_views().tab_button(3)));
         slid();  // the search bar
         ASSERT_TRUE(pt::click_widget(controller->bar_views().search_entry()));
         ASSERT_TRUE(pt::xdotool({"type", "--delay", "40", "w"}));
         ASSERT_TRUE(pt::run_until(
             [&] { return page("document.querySelectorAll('#found .card').length") == "3"; }));
         pt::run_for(0.3);
         ASSERT_TRUE(pt::press_key("BackSpace"));
         ASSERT_TRUE(pt::xdotool({"type", "--delay", "40", "z"}));
         ASSERT_TRUE(pt::run_until(
             [&] { return page("document.getElementById('query').textContent") == "z"; }));
       },
       "qb.api.onSearchQueryEntered('z'); 'typed'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    const pt::ScreenImage after = page_pixels(std::string("page_after_") + c.name);
    // The same page state from a fresh load: nothing of an earlier state can be in it.
    controller->hide_ui();
    slid();
    controller->show_ui("", false);
    ASSERT_TRUE(page_shown());
    ASSERT_TRUE(pt::run_until(
        [&] { return page("!!window.qb && !!qb.api.handlers.onTabSelected") == "true"; }));
    if (*c.again) page(c.again);
    const pt::ScreenImage fresh = page_pixels(std::string("page_fresh_") + c.name);
    int differing = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = 0; x < kW; ++x) {
        if (!pt::colours_near(after.at(x, y), fresh.at(x, y), 24)) ++differing;
      }
    }
    EXPECT_EQ(differing, 0);
  }
}

TEST_F(WindowControllerTest, TheProgressPanelShowsItsWholeText) {
  VEXEL_REQUIRE_DISPLAY();
  platform::RecordingWebViews views;
  open(views);
  struct Case {
    std::string message;
    double value;
  };
  // The core's texts: a failure is its title, ": " and the reason (curl's, for a network error).
  const std::vector<Case> cases = {
      {"Downloading creation...", 0.5},
      {"Server Error: The operation failed.", -1.0},
      {"Network Error: Failed to connect to 127.0.0.1 port 8090 after 0 ms: Couldn't connect to "
       "server",
       -1.0},
      {"Network Error: Could not resolve host: a-very-long-host-name-of-the-service.example.org",
       -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    platform::shell_show_progress(controller.get(), false, "", -2.0);
    platform::shell_show_progress(controller.get(), true, c.message, c.value);
    ASSERT_TRUE(panel_up(c.message));
    ProgressPanelView& view = controller->progress_panel_view();
    GtkLabel* title = GTK_LABEL(view.title());
    PangoLayout* layout = gtk_label_get_layout(title);
    EXPECT_FALSE(pango_layout_is_ellipsized(layout));
    EXPECT_EQ(std::string(pango_layout_get_text(layout)), platform::shell_upper_case(c.message));
    int text_width = 0, text_height = 0;
    pango_layout_get_pixel_size(layout, &text_width, &text_height);
    GtkAllocation label{}, box_button{};
    gtk_widget_get_allocation(view.title(), &label);
    gtk_widget_get_allocation(c.value < 0 ? view.ok_button() : view.cancel_button(), &box_button);
    EXPECT_LE(text_width, label.width);
    EXPECT_LE(text_height, label.height);
    // Inside the box's 280 points, above the buttons, clear of a bar that shows.
    EXPECT_GE(label.x, 10);
    EXPECT_LE(label.x + label.width, kW - 10);
    EXPECT_LE(label.y + label.height, box_button.y);
    if (gtk_widget_get_visible(view.bar())) {
      GtkAllocation bar{};
      gtk_widget_get_allocation(view.bar(), &bar);
      EXPECT_LE(label.y + label.height, bar.y);
    }
    pt::save_screenshot(screen(), "panel_" + std::to_string(&c - cases.data()));
  }
}

TEST_F(WindowControllerTest, AlertsFitTheWindowAndShowTheirWholeText) {
  VEXEL_REQUIRE_DISPLAY();
  platform::RecordingWebViews views;
  open(views);
  // What the page's script errors look like: long words (addresses) and long lines.
  const std::string address(90, 'x');
  const std::vector<platform::Alert> alerts = {
      shell::ui_error_alert("TypeError: undefined is not an object (evaluating "
                            "'qb.api.placeWorldInfo.name') at http://127.0.0.1:8090/app/" +
                            address + ".js:120:33"),
      {"A title that is much longer than the window is wide, as a server's may be",
       "",
       "Cancel",
       {"Facebook", "Twitter"},
       0},
  };
  for (const platform::Alert& alert : alerts) {
    controller->show_alert(alert);
    pt::settle();
    GtkWidget* top = controller->alerts().top();
    ASSERT_NE(top, nullptr);
    EXPECT_LE(gtk_widget_get_allocated_width(top), kW) << alert.title;
    // No text is cut: every label shows all its lines.
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(top));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* child = children; child; child = child->next) {
      if (!GTK_IS_LABEL(child->data) || !gtk_widget_get_visible(GTK_WIDGET(child->data))) continue;
      GtkLabel* label = GTK_LABEL(child->data);
      int text_width = 0, text_height = 0;
      pango_layout_get_pixel_size(gtk_label_get_layout(label), &text_width, &text_height);
      EXPECT_LE(text_width, gtk_widget_get_allocated_width(GTK_WIDGET(label))) << alert.title;
      EXPECT_LE(text_height, gtk_widget_get_allocated_height(GTK_WIDGET(label))) << alert.title;
    }
    g_list_free(children);
    const auto [dx, dy] = pt::screen_position(top);
    pt::save_screenshot(pt::read_screen(dx, dy, gtk_widget_get_allocated_width(top),
                                        gtk_widget_get_allocated_height(top)),
                        "alert_fits_" + std::to_string(controller->alerts().open_count()));
  }
}

TEST_F(WindowControllerTest, AlertsAnswerWithTheButtonChosenAndEscapeWithTheirCancelLikeButton) {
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
  ASSERT_TRUE(pt::run_until([&] { return !startup_answers.empty(); }));
  EXPECT_EQ(startup_answers, std::vector<std::string>{"12:1"});
  EXPECT_EQ(controller->alerts().open_count(), 0u);

  platform::shell_show_still_looking_prompt(controller.get());
  pt::settle();
  ASSERT_TRUE(pt::press_key("Escape"));
  ASSERT_TRUE(pt::run_until([&] { return startup_answers.size() == 2; }));
  EXPECT_EQ(startup_answers[1], "12:0");  // "Keep looking"

  // The core's alerts have no cancel button, and their "OK" only closes them: Escape answers
  // with it.
  platform::shell_show_alert(controller.get(), "Upload failed", "Try again later.");
  pt::settle();
  ASSERT_TRUE(pt::press_key("Escape"));
  EXPECT_TRUE(pt::run_until([&] { return controller->alerts().open_count() == 0; }));
  EXPECT_EQ(startup_answers.size(), 2u);

  // An alert whose one button acts waits for it, as start-up and the frame loop show them
  // (the phone counts that button as the cancel button): neither Escape nor the close button
  // retries, goes on or ends the app; the button itself does.
  const struct {
    int tag;
    const char* title;
    const char* button;
  } waiting[] = {
      {shell::kNoInternetAlertTag, "No internet connection", "Retry"},
      {shell::kStartAlertTag, "Unsupported device", "OK"},
      {shell::kStartAlertTag, "Update Required", "OK"},
      {shell::kHardwareAlertTag, "Hardware unresponsive", "OK"},
      {shell::kHardwareAlertTag, "No camera found", "Quit"},
  };
  for (const auto& c : waiting) {
    SCOPED_TRACE(c.title);
    startup_answers.clear();
    shell::show_one_button_alert(controller.get(), c.tag, c.title, "The message.", c.button);
    pt::settle();
    const auto [ax, ay] = pt::screen_position(controller->alerts().top());
    ASSERT_TRUE(pt::xdotool({"mousemove", std::to_string(ax + 20), std::to_string(ay + 20)}));
    ASSERT_TRUE(pt::press_key("Escape"));
    ASSERT_TRUE(pt::ask_to_close(c.title));
    pt::run_for(0.3);  // a moment for the key and the close request to reach it
    EXPECT_EQ(controller->alerts().open_count(), 1u);
    EXPECT_TRUE(startup_answers.empty());
    ASSERT_TRUE(pt::click_widget(alert_button(0)));
    ASSERT_TRUE(pt::run_until([&] { return !startup_answers.empty(); }));
    EXPECT_EQ(startup_answers, std::vector<std::string>{std::to_string(c.tag) + ":0"});
    EXPECT_EQ(controller->alerts().open_count(), 0u);
  }
}

// A prompt whose question has gone is taken down unanswered; the other alerts stay.
TEST_F(WindowControllerTest, AStillLookingPromptTakenDownLeavesTheOtherAlertsUnanswered) {
  VEXEL_REQUIRE_DISPLAY();
  platform::RecordingWebViews views;
  open(views);
  platform::shell_show_alert(controller.get(), "Upload failed", "Try again later.");
  platform::shell_show_still_looking_prompt(controller.get());
  pt::settle();
  ASSERT_EQ(controller->alerts().open_count(), 2u);
  platform::shell_dismiss_still_looking_prompt(controller.get());
  pt::settle();
  ASSERT_EQ(controller->alerts().open_count(), 1u);
  EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(controller->alerts().top())),
            std::string("Upload failed"));
  // Nothing is open to take down now.
  platform::shell_dismiss_still_looking_prompt(controller.get());
  EXPECT_EQ(controller->alerts().open_count(), 1u);
  pt::run_for(0.2);
  EXPECT_TRUE(startup_answers.empty());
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
  ASSERT_TRUE(pt::run_until([&] { return controller->compose_dialog() != nullptr; }));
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
  ASSERT_TRUE(pt::run_until([&] { return controller->alerts().open_count() == 1; }));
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
  EXPECT_TRUE(pt::run_until([&] { return controller->compose_dialog() == nullptr; }));

  // Without a link or a picture, Twitter's page gets the app's own text.
  controller->share("", "", "");
  ASSERT_TRUE(pt::click_widget(alert_button(1)));
  ASSERT_TRUE(pt::run_until([&] { return analytics.hits().size() == 2; }));
  EXPECT_EQ(system.calls.back().args.at(0),
            "https://twitter.com/intent/tweet?text=Just%20placed%20a%20Blockterra%20world%20in%20"
            "reality%21&url=https%3A%2F%2Fwww.realmscope.example");
  const std::vector<platform::AnalyticsHit> hits = analytics.hits();
  EXPECT_EQ(hits[0],
            (platform::AnalyticsHit{"social", {{"network", "Facebook"}, {"action", "share"}}}));
  EXPECT_EQ(hits[1].fields.at("network"), "PostToTwitter");
}

// While the page loads over a stopped camera, its frame shows a plain cover, not the camera's
// last frame cut by the bands the panel draws around it; when the page could not be loaded,
// the cover says so, and after the "UI Error" alert's "No" F5 or its "Try again" loads the page
// again.
TEST_F(WindowControllerTest, ThePagesFrameHidesTheOldFrameAndAFailedPageSaysHowToTryAgain) {
  VEXEL_REQUIRE_DISPLAY();
  platform::RecordingWebViews views;
  open(views);
  controller->hide_ui();  // the camera, as after start-up; the splash goes
  ASSERT_TRUE(pt::run_until([&] { return controller->splash() == nullptr; }));
  const Colour camera{20, 110, 30};
  present(camera);

  // Back to the page, under the panel; the page has not loaded yet.
  controller->show_ui("", false);
  platform::shell_show_progress(controller.get(), true, "Parsing creation...", 0.5);
  ASSERT_TRUE(pt::run_until([&] { return controller->progress_panel_view().shown(); }));
  pt::run_for(0.4);
  pt::settle();
  pt::ScreenImage shown = screen();
  pt::save_screenshot(shown, "window_progress_over_loading_page");
  // Every row outside the panel's box is one dark colour, bands and page frame alike.
  for (const int y : {0, 43, 44, 60, 150, kH - 100, kH - 50, kH - 1}) {
    EXPECT_EQ(shown.distinct_colours(0, y, kW, 1), 1) << y;
    EXPECT_TRUE(pt::colours_near(shown.at(160, y), {0, 0, 0}, 3))
        << y << ": " << ::testing::PrintToString(shown.at(160, y));
  }
  platform::shell_show_progress(controller.get(), false, "", 1);
  ASSERT_TRUE(pt::run_until([&] { return !controller->progress_panel_view().shown(); }));

  // The page fails; "No" on the alert.
  EXPECT_FALSE(gtk_widget_is_visible(controller->page_message()));
  const auto fail_then_no = [&] {
    ::testing::internal::CaptureStderr();
    views.fail_load("Could not connect to 127.0.0.1: Connection refused");
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(controller->alerts().open_count(), 1u);
    pt::settle();
    ASSERT_TRUE(pt::click_widget(alert_button(0)));  // "No"
    ASSERT_TRUE(pt::run_until([&] { return controller->alerts().open_count() == 0; }));
  };
  ASSERT_NO_FATAL_FAILURE(fail_then_no());
  pt::run_for(0.3);
  pt::settle();
  shown = screen();
  pt::save_screenshot(shown, "window_page_not_loaded");
  GtkWidget* message = controller->page_message();
  ASSERT_TRUE(gtk_widget_is_visible(message));
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(message))),
            "The page could not be loaded. Press F5 to try again.");
  // Its text lies whole in the page's frame, between the bars, and is drawn there.
  GtkAllocation box{};
  gtk_widget_get_allocation(message, &box);
  int text_width = 0, text_height = 0;
  pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(message)), &text_width, &text_height);
  EXPECT_LE(text_width, box.width);
  EXPECT_LE(text_height, box.height);
  const auto [mx, my] = pt::screen_position(message);
  const auto [wx, wy] = pt::screen_position(window.gl_view().widget());
  EXPECT_GE(my - wy, 44);
  EXPECT_LE(my - wy + box.height, kH - 49);
  EXPECT_GT(shown.distinct_colours(mx - wx, my - wy, box.width, box.height), 3);
  // No camera anywhere.
  for (const int y : {60, 150, kH - 100}) {
    EXPECT_FALSE(pt::colours_near(shown.at(5, y), camera, 10)) << y;
  }

  // F5 over the window loads the page again, and the notice goes.
  views.calls.clear();
  ASSERT_TRUE(pt::xdotool({"mousemove", std::to_string(wx + 160), std::to_string(wy + 300)}));
  ASSERT_TRUE(pt::press_key("F5"));
  ASSERT_TRUE(pt::run_until([&] { return !views.calls.empty(); }));
  EXPECT_EQ(views.calls, std::vector<std::string>{"load about:blank?v=1.0"});
  EXPECT_FALSE(gtk_widget_is_visible(message));

  // Failed again, with no footer and no title-bar button to click: under the line, "Try
  // again" loads the page again as F5 does. A click the moment the alert went is not taken.
  controller->hide_footer();
  slid();
  ASSERT_NO_FATAL_FAILURE(fail_then_no());
  GtkWidget* retry = controller->page_retry();
  ASSERT_TRUE(gtk_widget_is_visible(retry));
  EXPECT_EQ(std::string(gtk_button_get_label(GTK_BUTTON(retry))), "Try again");
  views.calls.clear();
  const auto [rx, ry] = pt::screen_position(retry);
  const int rw = gtk_widget_get_allocated_width(retry), rh = gtk_widget_get_allocated_height(retry);
  EXPECT_GE(ry - wy, 44);
  EXPECT_LE(ry - wy + rh, kH - 49);
  // The page's loads asked for (the search field taking the keys back as the alert goes tells
  // the page too).
  const auto loads = [&] {
    std::vector<std::string> found;
    std::copy_if(views.calls.begin(), views.calls.end(), std::back_inserter(found),
                 [](const std::string& call) { return call.rfind("load ", 0) == 0; });
    return found;
  };
  ASSERT_TRUE(pt::click_at_once(rx + rw / 2, ry + rh / 2));
  pt::run_for(0.3);
  EXPECT_TRUE(loads().empty());
  EXPECT_TRUE(gtk_widget_is_visible(message));
  pt::save_screenshot(screen(), "window_page_not_loaded_no_footer");
  ASSERT_TRUE(pt::click_widget(retry));
  ASSERT_TRUE(pt::run_until([&] { return !loads().empty(); }));
  EXPECT_EQ(loads(), std::vector<std::string>{"load about:blank?v=1.0"});
  EXPECT_FALSE(gtk_widget_is_visible(message));
  controller.reset();  // before the views its page view belongs to
}

}  // namespace
}  // namespace desktop
