// test-labels: gui
// What a person does in the window, with the real pointer and keyboard (xdotool) over a real
// page: typing into the search field after its buttons, F5 over the page, Escape over the
// alerts and the progress panel, and the share choice and the compose screen with what they
// leave on the clipboard, in the pictures folder and in their messages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/window_controller.h"
#include "app/net/testing/loopback_server.h"
#include "platform/glib_run_loop.h"
#include "platform/gtk/press_guard.h"
#include "platform/gtk/testing/display.h"
#include "platform/gtk/testing/screen.h"
#include "platform/gtk/webkit_web_views.h"
#include "platform/shell_bridge.h"
#include "platform/testing/recording_shell.h"
#include "sdk/core/file_util.h"
#include "sdk/core/png_writer.h"
#include "sdk/core/testing/temp_directory.h"

namespace desktop {
namespace {

namespace pt = platform::testing;

constexpr int kW = 320, kH = 480;
constexpr const char* kLink = "https://www.realmscope.example/placed_world/42";

// The page keeps what the app told it: the last search query and the refreshes asked for.
constexpr const char* kPage = R"(<body style='margin:0;background:#fff'><script>
var heard = {query: '', refreshes: 0, cancels: 0, right: '', escapes: 0};
document.addEventListener('keydown', function (e) { if (e.key === 'Escape') heard.escapes += 1; });
var qb = {api: {
  onCancelButtonClick: function () { heard.cancels += 1; },
  onRightButtonClick: function (title) { heard.right += title + ';'; },
  onSearchQueryEntered: function (q) { heard.query = q; },
  onSearchButton: function () {}, onSearchCancel: function () {},
  onKeyboardVisibilityChange: function () {}, onTabSelected: function () {},
  onPullToRefresh: function () { heard.refreshes += 1; }
}};
</script><div style='height:2000px'></div></body>)";

std::string resources() {
  const char* root = std::getenv("VEXEL_SOURCE_DIR");
  return root ? std::string(root) + "/resources" : "resources";
}

std::string clipboard_text() {
  gchar* clip = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  const std::string text = clip ? clip : "";
  g_free(clip);
  return text;
}

// A stand-in for the desktop's URL opener, first on PATH while it lives: it notes each URL it
// is given in "opened", waits while the file "hold" is there (so a test sees the app before
// the outcome), then exits with the status given.
class StandInOpener {
 public:
  explicit StandInOpener(int status) : old_path_(g_getenv("PATH") ? g_getenv("PATH") : "") {
    const std::string script = folder_.file("xdg-open");
    util::testing::write_text_file(
        script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + folder_.file("opened") +
                    "'\nn=0\nwhile [ -e '" + folder_.file("hold") +
                    "' ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\nexit " +
                    std::to_string(status) + "\n");
    chmod(script.c_str(), 0755);
    g_setenv("PATH", (folder_.path() + ":" + old_path_).c_str(), TRUE);
  }
  ~StandInOpener() {
    release();
    g_setenv("PATH", old_path_.c_str(), TRUE);
  }
  StandInOpener(const StandInOpener&) = delete;
  StandInOpener& operator=(const StandInOpener&) = delete;

  void hold() { util::testing::write_text_file(folder_.file("hold"), ""); }
  void release() { std::remove(folder_.file("hold").c_str()); }
  // The URLs it was given, in order.
  std::vector<std::string> opened() const {
    std::vector<std::string> urls = util::read_lines(folder_.file("opened"));
    if (!urls.empty() && urls.back().empty()) urls.pop_back();  // after the last line's end
    return urls;
  }

 private:
  util::testing::TempDirectory folder_;
  std::string old_path_;
};

class WindowInputTest : public ::testing::Test {
 protected:
  // The window and its controller over WebKit's views; with_page: the page shown and loaded.
  void open(bool with_page) {
    // As the program runs the engine: drawing into shared memory, not with GL.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
    platform::set_main_run_loop(&loop);
    phone = std::make_unique<platform::PhoneWindow>(kW, kH, "Realmscope");
    views = std::make_unique<platform::WebKitWebViews>(phone->overlay());
    network::testing::LoopbackServer::Reply page;
    page.content_type = "text/html";
    page.body = kPage;
    server.script("/app/", page);
    shell::WebUiSettings web;
    web.ui_address = server.url("/app/");
    web.version = "1.0";
    WindowSettings settings;
    settings.resources_folder = resources();
    settings.sharing.pictures_folder = pictures.path();
    controller = std::make_unique<WindowController>(*phone, loop, *views, web, settings);
    phone->show();
    pt::settle();
    if (!with_page) return;
    controller->show_ui("", false);
    ASSERT_TRUE(pt::run_until([&] { return controller->web_ui().web_ui().page_loaded(); }));
    controller->web_ui().web_ui().animate_in();  // the page's "on_loaded"
    ASSERT_TRUE(pt::run_until([&] { return controller->splash() == nullptr; }));
  }
  // Waits until the bars and the page have stopped moving, and the window shows where.
  void slid() {
    pt::run_until([&] { return !phone->animating(); });
    pt::settle();
  }
  ~WindowInputTest() override {
    controller.reset();
    views.reset();
    phone.reset();
    platform::set_main_run_loop(nullptr);
  }

  // The keys to the search field ("search"), to the page by a click into it below the title bar
  // ("page"), or to no view after that click ("none"). The pointer stays over the window, where
  // the keys go without a window manager.
  void give_keys_to(const std::string& view) {
    if (view == "search") {
      controller->show_search(true, 0);
      slid();
      ASSERT_TRUE(pt::run_until(
          [&] { return gtk_widget_has_focus(controller->bar_views().search_entry()); }));
      return;
    }
    const auto [wx, wy] = pt::screen_position(phone->gl_view().widget());
    ASSERT_TRUE(pt::click_at(wx + 160, wy + 380));
    if (view == "none") gtk_window_set_focus(phone->window(), nullptr);
    pt::settle();
  }

  // What the page heard, read back from the page itself.
  std::string page_value(const std::string& expression) {
    std::string result;
    bool answered = false;
    controller->web_ui().web_ui().execute_javascript("String(" + expression + ")",
                                                     [&](const std::string& text) {
                                                       result = text;
                                                       answered = true;
                                                     });
    EXPECT_TRUE(pt::run_until([&] { return answered; })) << expression;
    return result;
  }
  GtkWidget* alert_button(int index) {
    GtkWidget* top = controller->alerts().top();
    return top ? gtk_dialog_get_widget_for_response(GTK_DIALOG(top), index) : nullptr;
  }
  // The title ("text") or the message ("secondary-text") of the alert on top; "" for none.
  std::string alert_text(const char* property) {
    GtkWidget* top = controller->alerts().top();
    if (!top) return "";
    gchar* text = nullptr;
    g_object_get(top, property, &text, nullptr);
    const std::string result = text ? text : "";
    g_free(text);
    return result;
  }
  std::string alert_title() { return alert_text("text"); }
  std::string alert_message() { return alert_text("secondary-text"); }
  // A share of placed_world/42 with a screenshot, answered in the share choice with button.
  void share_and_choose(int button) {
    const std::string screenshot = shots.file("share_screenshot.png");
    std::vector<unsigned char> pixels(64 * 48 * 3, 200);
    vision::write_png_file(screenshot, pixels.data(), 64, 48, 3, 64 * 3);
    controller->share("placed_world/42", screenshot, "Check out this placed Blockterra world");
    ASSERT_EQ(alert_title(), "Share to...");  // Facebook, Twitter, Cancel
    pt::settle();
    ASSERT_TRUE(pt::click_widget(alert_button(button)));
    ASSERT_TRUE(pt::run_until([&] { return alert_title() != "Share to..."; }));
  }
  // What the share's messages add about the picture saved in the pictures folder.
  std::string saved_picture_sentence() {
    return "The picture was saved to " + controller->sharing_services().last_saved_picture() + ".";
  }
  GtkWidget* compose_button(int response) {
    return gtk_dialog_get_widget_for_response(GTK_DIALOG(controller->compose_dialog()->dialog()),
                                              response);
  }

  util::testing::TempDirectory pictures, shots;
  network::testing::LoopbackServer server;
  platform::GlibRunLoop loop;
  std::unique_ptr<platform::PhoneWindow> phone;
  std::unique_ptr<platform::WebKitWebViews> views;
  std::unique_ptr<WindowController> controller;
};

TEST_F(WindowInputTest, TheSearchFieldTakesAWholeWordAfterItsButtonsWereUsed) {
  VEXEL_REQUIRE_DISPLAY();
  open(true);
  BarViews& bars = controller->bar_views();
  const struct {
    const char* done_with;  // how the first typing ends
    std::string typed;      // then a click into the field and "hills"
  } cases[] = {
      {"Cancel", "abchills"},
      {"clear", "hills"},
      {"Return", "abchills"},
  };
  // Without a window manager the keys go to the window under the pointer.
  const auto [wx, wy] = pt::screen_position(phone->gl_view().widget());
  ASSERT_TRUE(pt::xdotool({"mousemove", std::to_string(wx + 150), std::to_string(wy + 250)}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.done_with);
    controller->clear_search_bar();
    controller->show_search(true, 0);
    slid();
    ASSERT_TRUE(pt::run_until([&] { return gtk_widget_has_focus(bars.search_entry()); }));
    const auto entry_text = [&] {
      return std::string(gtk_entry_get_text(GTK_ENTRY(bars.search_entry())));
    };
    ASSERT_TRUE(pt::xdotool({"type", "--delay", "30", "abc"}));
    ASSERT_TRUE(pt::run_until([&] { return entry_text() == "abc"; })) << entry_text();
    const auto [ex, ey] = pt::screen_position(bars.search_entry());
    const int entry_w = gtk_widget_get_allocated_width(bars.search_entry());
    const int entry_h = gtk_widget_get_allocated_height(bars.search_entry());
    const std::string how = c.done_with;
    if (how == "Cancel") {
      ASSERT_TRUE(pt::click_widget(bars.search_cancel()));
    } else if (how == "clear") {
      // The icon shows once the entry has been laid out again.
      GdkRectangle icon{};
      pt::run_until([&] {
        gtk_entry_get_icon_area(GTK_ENTRY(bars.search_entry()), GTK_ENTRY_ICON_SECONDARY, &icon);
        return icon.width > 0;
      });
      pt::save_screenshot(pt::read_screen(ex - 8, ey - 9, kW, 49), "search_bar_typed");
      ASSERT_GT(icon.width, 0);  // shown while there is text
      ASSERT_TRUE(pt::click_at(ex + icon.x + icon.width / 2, ey + icon.y + icon.height / 2));
    } else {
      ASSERT_TRUE(pt::press_key("Return"));
    }
    slid();
    // A click into the field (past its text, clear of the icon), then a word.
    ASSERT_TRUE(pt::click_at(ex + entry_w * 6 / 10, ey + entry_h / 2));
    ASSERT_TRUE(pt::xdotool({"type", "--delay", "30", "hills"}));
    // The word, and a moment for a key that went astray to show.
    pt::run_until([&] { return entry_text() == c.typed; });
    pt::run_for(0.3);
    EXPECT_EQ(entry_text(), c.typed);
    EXPECT_TRUE(gtk_widget_has_focus(bars.search_entry()));
    EXPECT_EQ(page_value("heard.query"), c.typed);
    controller->hide_search();
    slid();
  }
}

TEST_F(WindowInputTest, F5OverThePageRefreshesItWhicheverViewHasTheKeys) {
  VEXEL_REQUIRE_DISPLAY();
  open(true);
  controller->show_footer();
  controller->set_refreshable(true);
  slid();  // the footer
  const auto [wx, wy] = pt::screen_position(phone->gl_view().widget());
  const struct {
    const char* what;
    bool click_into_page;  // else a click on a footer tab
    int pointer_y;         // where F5 is pressed
    int refreshes;         // the page's count after it
  } cases[] = {
      {"after a footer tab, over the page", false, 200, 1},
      {"after a footer tab, over the title bar", false, 20, 1},
      {"after a click into the page, over it", true, 200, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    controller->end_refreshing();  // the page's refresh is over
    if (c.click_into_page) {
      ASSERT_TRUE(pt::click_at(wx + 160, wy + 300));
    } else {
      ASSERT_TRUE(pt::click_widget(controller->bar_views().tab_button(1)));
    }
    ASSERT_TRUE(
        pt::xdotool({"mousemove", std::to_string(wx + 150), std::to_string(wy + c.pointer_y)}));
    ASSERT_TRUE(pt::press_key("F5"));
    pt::run_until([&] { return page_value("heard.refreshes") == std::to_string(c.refreshes); });
    EXPECT_EQ(page_value("heard.refreshes"), std::to_string(c.refreshes));
  }
}

// Escape answers what lies on top with its cancel-like button, whichever view has the keys:
// the progress panel's Cancel while it runs and its OK after a failure, never its Retry; an
// alert over the panel first, the core's with its lone "OK"; an alert whose one button acts
// waits for it and keeps Escape from the panel under it.
TEST_F(WindowInputTest, EscapeAnswersTheTopAlertOrThePanelWithItsCancelLikeButton) {
  VEXEL_REQUIRE_DISPLAY();
  open(true);
  ProgressPanelView& panel = controller->progress_panel_view();
  std::vector<std::string> pressed;
  struct Heard {
    std::vector<std::string>* pressed;
    const char* name;
  } heard[] = {{&pressed, "Cancel"}, {&pressed, "OK"}, {&pressed, "Retry"}};
  GtkWidget* buttons[] = {panel.cancel_button(), panel.ok_button(), panel.retry_button()};
  for (int i = 0; i < 3; ++i) {
    g_signal_connect(buttons[i], "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                       auto* h = static_cast<Heard*>(data);
                       h->pressed->push_back(h->name);
                     }),
                     &heard[i]);
  }
  // As start-up shows it: its one button is the cancel button.
  const platform::Alert no_internet{
      "No internet connection", "There is no available internet connection.", "Retry", {}, 56};
  const struct {
    const char* what;
    double value;         // the panel's
    const char* keys_in;  // the view that has the keys: "page" or "search"
    const char* alert;    // over the panel: "", "core" or "no internet"
    const char* pressed;  // the panel's button Escape pressed, "" for none
    std::size_t alerts;   // open after Escape
  } cases[] = {
      {"running, the page has the keys", 0.4, "page", "", "Cancel", 0},
      {"failed, the page has the keys", -1, "page", "", "OK", 0},
      {"failed, the search field has the keys", -1, "search", "", "OK", 0},
      {"running, under the core's alert", 0.4, "page", "core", "", 0},
      {"failed, under an alert whose one button acts", -1, "page", "no internet", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pressed.clear();
    ASSERT_NO_FATAL_FAILURE(give_keys_to(c.keys_in));
    controller->show_progress(true, "Downloading", c.value);
    ASSERT_TRUE(pt::run_until([&] { return panel.shown(); }));
    if (std::string(c.alert) == "core") {
      platform::shell_show_alert(controller.get(), "Upload failed", "Try again later.");
    } else if (std::string(c.alert) == "no internet") {
      controller->show_alert(no_internet);
    }
    pt::settle();
    ASSERT_TRUE(pt::press_key("Escape"));
    const std::vector<std::string> expected =
        *c.pressed ? std::vector<std::string>{c.pressed} : std::vector<std::string>{};
    pt::run_until(
        [&] { return pressed == expected && controller->alerts().open_count() == c.alerts; });
    // A moment for a key that went astray to show.
    pt::run_for(0.3);
    EXPECT_EQ(pressed, expected);
    EXPECT_EQ(controller->alerts().open_count(), c.alerts);
    if (controller->alerts().open_count() > 0) {
      ASSERT_TRUE(pt::click_widget(alert_button(0)));
      ASSERT_TRUE(pt::run_until([&] { return controller->alerts().open_count() == 0; }));
    }
    controller->show_progress(false, "", -2.0);
    ASSERT_TRUE(pt::run_until([&] { return !panel.shown(); }));
    if (std::string(c.keys_in) == "search") {
      controller->hide_search();
      slid();
    }
  }
  for (int i = 0; i < 3; ++i) g_signal_handlers_disconnect_by_data(buttons[i], &heard[i]);
}

// With no alert or panel up, Escape reaches the page once whichever view has the keys: the
// page's own view hears it itself, and the window hands it over from the search field or from
// no view at all.
TEST_F(WindowInputTest, EscapeReachesThePageOnceWhicheverViewHasTheKeys) {
  VEXEL_REQUIRE_DISPLAY();
  open(true);
  const struct { const char* keys_in; } cases[] = {{"page"}, {"search"}, {"none"}};
  int escapes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys_in);
    const std::string where = c.keys_in;
    ASSERT_NO_FATAL_FAILURE(give_keys_to(where));
    ASSERT_EQ(phone->page_has_focus(), where == "page");
    ASSERT_TRUE(pt::press_key("Escape"));
    ++escapes;
    pt::run_until([&] { return page_value("heard.escapes") == std::to_string(escapes); });
    pt::run_for(0.3);  // a moment for a second one to come
    EXPECT_EQ(page_value("heard.escapes"), std::to_string(escapes));
    if (where == "search") {
      controller->hide_search();
      slid();
    }
  }
}

// A press in the first moment after a control's look changed was aimed at what lay there
// before: the panel's failure arriving as its Cancel is clicked (Retry now lies under the
// pointer), the panel appearing, a title-bar button taking another role or title, a new alert.
// That press is not taken; the same click once the new look has settled is.
TEST_F(WindowInputTest, APressAimedAtTheLookBeforeAChangeActsOnlyOnceTheNewLookHasSettled) {
  VEXEL_REQUIRE_DISPLAY();
  open(true);
  ProgressPanelView& panel = controller->progress_panel_view();
  BarViews& bars = controller->bar_views();
  const auto hide_panel = [&] {
    controller->show_progress(false, "", -2.0);
    ASSERT_TRUE(pt::run_until([&] { return !panel.shown(); }));
  };
  const auto title_bar = [&](const char* title, bool back, bool cancel,
                             std::optional<std::string> right) {
    return [=] { controller->update_title_bar(title, back, cancel, false, right); };
  };
  const struct {
    const char* what;
    std::function<void()> before, change;  // the old look, and the change
    std::function<GtkWidget*()> button;    // what lies under the pointer after it
    std::array<int, 2> at;                 // where the press lands in the window; -1: mid-button
    std::function<void()> after;           // back to no panel and no alert
  } cases[] = {
      {"the panel's failure under a click on its Cancel",
       [&] { controller->show_progress(true, "Uploading", 0.4); },
       [&] { controller->show_progress(true, "Upload failed", -1); },
       [&] { return panel.retry_button(); },
       {130, 274},
       hide_panel},
      {"the panel appearing",
       [] {},
       [&] { controller->show_progress(true, "Downloading", 0.4); },
       [&] { return panel.cancel_button(); },
       {160, 274},
       hide_panel},
      {"Back becoming Cancel",
       title_bar("One", true, false, std::nullopt),
       title_bar("Two", false, true, std::nullopt),
       [&] { return bars.cancel_button(); },
       {-1, -1},
       [] {}},
      {"the right button retitled",
       title_bar("One", false, false, "Save"),
       title_bar("One", false, false, "Next"),
       [&] { return bars.custom_right_button(); },
       {-1, -1},
       [] {}},
      {"a new alert",
       [] {},
       [&] { platform::shell_show_alert(controller.get(), "Upload failed", "Try again later."); },
       [&] { return alert_button(0); },
       {-1, -1},
       [] {}},
  };
  struct Watch {
    GtkWidget* button = nullptr;
    int early_presses = 0, late_presses = 0, releases = 0, clicks = 0;
  };
  const auto [wx, wy] = pt::screen_position(phone->gl_view().widget());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool pressed_early = false;
    // A machine slower than the settle time delivers the press after it, rightly taken: the
    // case is tried again.
    for (int attempt = 0; attempt < 5 && !pressed_early; ++attempt) {
      c.before();
      pt::run_for(platform::kPressSettleSeconds);  // the old look has settled
      c.change();
      GtkWidget* button = c.button();
      ASSERT_NE(button, nullptr);
      // Shown on the screen (a view just added to the window is mapped a moment later), and
      // where the window has placed it.
      const auto viewable = [&] {
        GdkWindow* window = gtk_widget_get_window(button);
        return window && gdk_window_is_viewable(window);
      };
      const auto under = [&](int x, int y) {
        const auto [bx, by] = pt::screen_position(button);
        return viewable() && x >= bx && y >= by &&
               x < bx + gtk_widget_get_allocated_width(button) &&
               y < by + gtk_widget_get_allocated_height(button);
      };
      Watch watch;
      g_signal_connect(button, "event",
                       G_CALLBACK(+[](GtkWidget* b, GdkEvent* event, gpointer data) -> gboolean {
                         auto* w = static_cast<Watch*>(data);
                         if (event->type == GDK_BUTTON_PRESS) {
                           const auto* settles_at = static_cast<const gint64*>(
                               g_object_get_data(G_OBJECT(b), platform::kPressSettlesAtKey));
                           const bool early = settles_at && g_get_monotonic_time() < *settles_at;
                           ++(early ? w->early_presses : w->late_presses);
                         } else if (event->type == GDK_BUTTON_RELEASE) {
                           ++w->releases;
                         }
                         return FALSE;
                       }),
                       &watch);
      // Heard before the button's own handlers: an alert's button goes with its answer.
      watch.button = button;
      const guint clicked = g_signal_lookup("clicked", GTK_TYPE_BUTTON);
      const gulong hook = g_signal_add_emission_hook(
          clicked, 0,
          +[](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
            auto* w = static_cast<Watch*>(data);
            if (g_value_get_object(&values[0]) == w->button) ++w->clicks;
            return TRUE;
          },
          &watch, nullptr);
      int x = wx + c.at[0], y = wy + c.at[1];
      if (c.at[0] < 0) {
        ASSERT_TRUE(pt::run_until(viewable));
        const auto [bx, by] = pt::screen_position(button);
        x = bx + gtk_widget_get_allocated_width(button) / 2;
        y = by + gtk_widget_get_allocated_height(button) / 2;
      }
      ASSERT_TRUE(pt::run_until([&] { return under(x, y); }));
      ASSERT_TRUE(pt::click_at_once(x, y));
      ASSERT_TRUE(pt::run_until([&] { return watch.releases > 0; }, 20))
          << "the click at " << x << ", " << y << " missed the button";
      pressed_early = watch.early_presses > 0;
      if (pressed_early) {
        EXPECT_EQ(watch.clicks, 0);
        // The same place once the new look has settled: the button acts.
        ASSERT_TRUE(pt::click_widget(button));
        EXPECT_TRUE(pt::run_until([&] { return watch.clicks == 1; }));
      }
      g_signal_remove_emission_hook(clicked, hook);
      // An alert's button goes with its answer, and its handlers with it.
      if (c.button() == button) g_signal_handlers_disconnect_by_data(button, &watch);
      c.after();
    }
    EXPECT_TRUE(pressed_early) << "no press came within the settle time";
  }
}

// A panel or an alert the app takes down itself (a download ending, the world found while
// "Still Looking..." asks) leaves the pointer over what lay under it: a press in the first
// moment after was aimed at the panel's or the alert's button and reaches no view of the
// window, neither the page nor the GL view; the same click once that moment has passed does.
TEST_F(WindowInputTest, APressAimedAtAPanelOrAlertThatWentOfItsOwnAccordReachesNothingUnderIt) {
  VEXEL_REQUIRE_DISPLAY();
  open(true);
  ProgressPanelView& panel = controller->progress_panel_view();
  constexpr int kTag = 7;
  const struct {
    const char* what;
    std::function<void()> show, take_down;
    std::function<GtkWidget*()> button;  // where the click is aimed
  } cases[] = {
      {"the panel gone as its download ends",
       [&] {
         controller->show_progress(true, "Downloading", 0.4);
         ASSERT_TRUE(pt::run_until([&] { return panel.shown(); }));
       },
       [&] {
         controller->show_progress(false, "", -2.0);
         ASSERT_TRUE(pt::run_until([&] { return !panel.shown(); }));
       },
       [&] { return panel.cancel_button(); }},
      {"an alert dismissed by the app",
       [&] {
         platform::Alert alert;
         alert.title = "Still Looking...";
         alert.cancel_button = "Cancel";
         alert.tag = kTag;
         controller->show_alert(alert);
       },
       [&] {
         controller->dismiss_alert(kTag);
         ASSERT_EQ(controller->alerts().open_count(), 0u);
       },
       [&] { return alert_button(0); }},
  };
  // Every press that reaches a view of the phone's window, and when the first came.
  struct Heard {
    GtkWidget* window = nullptr;
    int presses = 0;
    gint64 first_at = 0;
  } heard;
  heard.window = GTK_WIDGET(phone->window());
  const guint event_signal = g_signal_lookup("event", GTK_TYPE_WIDGET);
  const gulong hook = g_signal_add_emission_hook(
      event_signal, 0,
      +[](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
        auto* h = static_cast<Heard*>(data);
        auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
        const auto* event = static_cast<const GdkEvent*>(g_value_get_boxed(&values[1]));
        if (event->type == GDK_BUTTON_PRESS && gtk_widget_get_toplevel(widget) == h->window &&
            h->presses++ == 0) {
          h->first_at = g_get_monotonic_time();
        }
        return TRUE;
      },
      &heard, nullptr);
  const auto* settles_at = static_cast<const gint64*>(
      g_object_get_data(G_OBJECT(heard.window), platform::kPressSettlesAtKey));
  ASSERT_NE(settles_at, nullptr);
  const auto [wx, wy] = pt::screen_position(heard.window);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool pressed_early = false;
    // A machine slower than the settle time delivers the press after it, rightly taken: the
    // case is tried again.
    for (int attempt = 0; attempt < 5 && !pressed_early; ++attempt) {
      c.show();
      GtkWidget* button = c.button();
      ASSERT_NE(button, nullptr);
      ASSERT_TRUE(pt::run_until([&] {
        GdkWindow* window = gtk_widget_get_window(button);
        return window && gdk_window_is_viewable(window);
      }));
      pt::run_for(platform::kPressSettleSeconds);  // the button takes presses
      const auto [bx, by] = pt::screen_position(button);
      const int x = bx + gtk_widget_get_allocated_width(button) / 2;
      const int y = by + gtk_widget_get_allocated_height(button) / 2;
      ASSERT_TRUE(x >= wx && y >= wy && x < wx + kW && y < wy + kH) << "not over the window";
      const gint64 gone_at = g_get_monotonic_time();
      c.take_down();
      const gint64 settled_at =
          std::max(*settles_at, gone_at + static_cast<gint64>(platform::kPressSettleSeconds * 1e6));
      heard.presses = 0;
      ASSERT_TRUE(pt::click_at_once(x, y));
      // Whatever the press does, it has done it a moment after the settle time.
      pt::run_until([&] { return g_get_monotonic_time() >= settled_at + 200000; });
      if (heard.presses > 0 && heard.first_at >= settled_at) continue;  // came late
      pressed_early = true;
      EXPECT_EQ(heard.presses, 0) << "a view under it took the press at once";
      // The same place once the moment has passed: the view under it takes the press.
      ASSERT_TRUE(pt::click_at(x, y));
      EXPECT_TRUE(pt::run_until([&] { return heard.presses > 0; }))
          << "the click at " << x << ", " << y << " reached no view";
    }
    EXPECT_TRUE(pressed_early) << "no press came within the settle time";
  }
  g_signal_remove_emission_hook(event_signal, hook);
}

TEST_F(WindowInputTest, TheShareChoiceCancelledByButtonOrEscapeKeepsNoPicture) {
  VEXEL_REQUIRE_DISPLAY();
  platform::RecordingShell system;  // the URL opener records what it is given
  open(false);
  const struct { const char* how; } cases[] = {{"Cancel"}, {"Escape"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string screenshot = shots.file("shot.png");
    std::vector<unsigned char> pixels(16 * 16 * 3, 90);
    vision::write_png_file(screenshot, pixels.data(), 16, 16, 3, 16 * 3);
    controller->share("placed_world/42", screenshot, "");
    ASSERT_EQ(controller->alerts().open_count(), 1u);
    pt::settle();
    if (std::string(c.how) == "Cancel") {
      ASSERT_TRUE(pt::click_widget(alert_button(2)));
    } else {
      const auto [dx, dy] = pt::screen_position(controller->alerts().top());
      ASSERT_TRUE(pt::xdotool({"mousemove", std::to_string(dx + 20), std::to_string(dy + 20)}));
      ASSERT_TRUE(pt::press_key("Escape"));
    }
    EXPECT_TRUE(pt::run_until([&] { return controller->alerts().open_count() == 0; }));
    pt::run_for(0.2);
    EXPECT_TRUE(pictures.entries().empty());
    EXPECT_EQ(controller->compose_dialog(), nullptr);
    EXPECT_TRUE(system.calls.empty() || system.calls.back().operation != "open_url");
  }
}

TEST_F(WindowInputTest, TheCommentTypedAfterAClickGoesOnTheClipboardAndTheResultSaysWhere) {
  VEXEL_REQUIRE_DISPLAY();
  platform::RecordingShell system;
  open(false);
  share_and_choose(0);  // Facebook
  ASSERT_TRUE(pt::run_until([&] { return controller->compose_dialog() != nullptr; }));
  ComposeDialog& compose = *controller->compose_dialog();
  pt::settle();
  ASSERT_TRUE(compose.screen().comment_is_placeholder());
  ASSERT_TRUE(pt::click_widget(compose.comment()));
  ASSERT_TRUE(pt::xdotool({"type", "--delay", "30", "nice hills"}));
  pt::run_until([&] { return compose.screen().comment() == "nice hills"; });
  pt::run_for(0.3);
  EXPECT_EQ(compose.screen().comment(), "nice hills");
  EXPECT_TRUE(compose.screen().editing());
  // A second click in the comment keeps its editing; one beside it ends it.
  ASSERT_TRUE(pt::click_widget(compose.comment()));
  EXPECT_TRUE(compose.screen().editing());
  const auto [cx, cy] = pt::screen_position(compose.dialog());
  ASSERT_TRUE(pt::click_at(cx + 3, cy + 3));
  EXPECT_FALSE(compose.screen().editing());
  EXPECT_EQ(compose.screen().comment(), "nice hills");
  pt::save_screenshot(pt::read_screen(cx, cy, gtk_widget_get_allocated_width(compose.dialog()),
                                      gtk_widget_get_allocated_height(compose.dialog())),
                      "compose_screen_typed");

  ASSERT_TRUE(pt::click_widget(compose_button(1)));  // Post
  ASSERT_TRUE(pt::run_until([&] { return controller->alerts().open_count() == 1; }));
  EXPECT_EQ(clipboard_text(), std::string("nice hills\n") + kLink);
  ASSERT_FALSE(system.calls.empty());
  EXPECT_EQ(system.calls.back().operation, "open_url");
  EXPECT_EQ(alert_message(),
            "Your comment and the link are on the clipboard, and Facebook's share page has opened "
            "in the browser: paste them there to post them. " +
                saved_picture_sentence());
  ASSERT_TRUE(pt::click_widget(alert_button(0)));  // "OK!"
  EXPECT_TRUE(pt::run_until([&] { return controller->compose_dialog() == nullptr; }));
  EXPECT_EQ(pictures.entries().size(), 1u);  // the chosen network keeps the picture
  // The compose screen gone, the browser pastes the comment and the link.
  EXPECT_EQ(pt::clipboard_text_of_another_client(), std::string("nice hills\n") + kLink);

  // Twitter says what it did too: the page in the browser, and the picture when there was one.
  share_and_choose(1);
  ASSERT_TRUE(pt::run_until([&] { return controller->alerts().open_count() == 1; }));
  EXPECT_EQ(alert_title(), "Result");
  EXPECT_EQ(alert_message(), "Twitter's share page has opened in the browser: post it there. " +
                                 saved_picture_sentence());
  pt::settle();
  pt::save_screenshot(pt::read_screen(0, 0, kW, kH), "share_result_twitter");
  ASSERT_TRUE(pt::click_widget(alert_button(0)));
  controller->share("", "", "");
  ASSERT_TRUE(pt::click_widget(alert_button(1)));  // Twitter, with no picture this time
  ASSERT_TRUE(pt::run_until([&] { return alert_title() == "Result"; }));
  EXPECT_EQ(alert_message(), "Twitter's share page has opened in the browser: post it there.");
  EXPECT_EQ(pictures.entries().size(), 2u);
}

// The compose screen given the keyboard focus as a window manager gives a new dialog (the
// pointer lying elsewhere): the comment has the keys, its hint stays until the first letter,
// which takes its place; Space and Return type into the comment and press nothing; Post is
// Ctrl+Return or a click away, and posts what was typed; Escape is still Cancel's.
TEST_F(WindowInputTest, TheComposeScreenOpensWithTheKeysOnTheComment) {
  VEXEL_REQUIRE_DISPLAY();
  platform::RecordingShell system;
  open(false);
  const struct {
    const char* post;  // how Post is pressed; Escape is Cancel's, and posts nothing
  } cases[] = {{"ctrl+Return"}, {"click"}, {"Escape"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.post);
    system.calls.clear();
    share_and_choose(0);  // Facebook
    ASSERT_TRUE(pt::run_until([&] { return controller->compose_dialog() != nullptr; }));
    ComposeDialog& compose = *controller->compose_dialog();
    GtkWidget* dialog = compose.dialog();
    pt::settle();
    const auto [wx, wy] = pt::screen_position(phone->gl_view().widget());
    ASSERT_TRUE(pt::xdotool({"mousemove", std::to_string(wx + 5), std::to_string(wy + 5)}));
    gdk_window_focus(gtk_widget_get_window(dialog), GDK_CURRENT_TIME);
    ASSERT_TRUE(pt::run_until([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(dialog)); }));
    pt::settle();
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(dialog)), compose.comment());
    EXPECT_TRUE(gtk_widget_has_focus(compose.comment()));
    EXPECT_TRUE(compose.screen().comment_is_placeholder());  // the hint, until a letter comes

    ASSERT_TRUE(pt::xdotool({"type", "--delay", "30", "nice"}));
    ASSERT_TRUE(pt::press_key("space"));
    ASSERT_TRUE(pt::press_key("Return"));
    ASSERT_TRUE(pt::xdotool({"type", "--delay", "30", "hills"}));
    pt::run_until([&] { return compose.screen().comment() == "nice \nhills"; }, 5);
    pt::run_for(0.3);  // a moment for a key gone astray to act
    EXPECT_EQ(compose.screen().comment(), "nice \nhills");
    GtkTextIter start, end;
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(compose.comment()));
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* shown = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    EXPECT_STREQ(shown, "nice \nhills");  // no grey hint left before or after it
    g_free(shown);
    EXPECT_EQ(controller->alerts().open_count(), 0u) << alert_message();
    EXPECT_TRUE(system.calls.empty() || system.calls.back().operation != "open_url");
    const auto [dx, dy] = pt::screen_position(dialog);
    pt::save_screenshot(pt::read_screen(dx, dy, gtk_widget_get_allocated_width(dialog),
                                        gtk_widget_get_allocated_height(dialog)),
                        std::string("compose_screen_keys_") + c.post);

    if (std::string(c.post) == "click") {
      ASSERT_TRUE(pt::click_widget(compose_button(1)));
    } else {
      ASSERT_TRUE(pt::press_key(c.post));
    }
    if (std::string(c.post) == "Escape") {
      EXPECT_TRUE(pt::run_until([&] { return controller->compose_dialog() == nullptr; }));
      EXPECT_EQ(controller->alerts().open_count(), 0u) << alert_message();
      EXPECT_TRUE(system.calls.empty() || system.calls.back().operation != "open_url");
      continue;
    }
    ASSERT_TRUE(pt::run_until([&] { return controller->alerts().open_count() == 1; }));
    EXPECT_EQ(clipboard_text(), std::string("nice \nhills\n") + kLink);
    ASSERT_TRUE(pt::click_widget(alert_button(0)));  // "OK!"
    EXPECT_TRUE(pt::run_until([&] { return controller->compose_dialog() == nullptr; }));
  }
}

TEST_F(WindowInputTest, WithoutABrowserEachNetworkSaysWhyNothingWasShared) {
  VEXEL_REQUIRE_DISPLAY();
  platform::RecordingShell system;
  system.open_url_result = false;  // no opener on this desktop
  open(false);
  const struct {
    int button;  // in the share choice
    std::string title, message;
  } cases[] = {
      {0, "Error",
       "Problem connecting with Facebook: the browser could not be started for its share page."},
      {1, "Result", "Twitter's share page could not be opened: the browser could not be started."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    share_and_choose(c.button);
    if (c.button == 0) {
      ASSERT_TRUE(pt::run_until([&] { return controller->compose_dialog() != nullptr; }));
      pt::settle();
      ASSERT_TRUE(pt::click_widget(controller->compose_dialog()->comment()));
      ASSERT_TRUE(pt::xdotool({"type", "--delay", "30", "nice hills"}));
      ASSERT_TRUE(pt::run_until(
          [&] { return controller->compose_dialog()->screen().comment() == "nice hills"; }, 5));
      ASSERT_TRUE(pt::click_widget(compose_button(1)));  // Post
    }
    ASSERT_TRUE(pt::run_until([&] { return controller->alerts().open_count() == 1; }));
    EXPECT_EQ(alert_title(), c.title);
    // A picture was saved all the same, and the message says where.
    EXPECT_EQ(alert_message(), c.message + " " + saved_picture_sentence());
    ASSERT_TRUE(pt::click_widget(alert_button(0)));
    EXPECT_TRUE(pt::run_until([&] { return controller->alerts().open_count() == 0; }));
    if (c.button == 0) {
      // Nothing was posted: the compose screen stays with the comment, for another Post or
      // Cancel.
      pt::run_for(0.5);
      ASSERT_NE(controller->compose_dialog(), nullptr);
      EXPECT_EQ(controller->compose_dialog()->screen().comment(), "nice hills");
      EXPECT_TRUE(gtk_widget_get_visible(controller->compose_dialog()->dialog()));
      ASSERT_TRUE(pt::click_widget(compose_button(0)));  // Cancel
    }
    EXPECT_TRUE(pt::run_until([&] { return controller->compose_dialog() == nullptr; }));
  }
}

// The Linux services with a short deadline for the opener's answer, installed while it lives.
class QuickOpenerServices {
 public:
  QuickOpenerServices() : services_(1.0) { platform::set_system_services(&services_); }
  ~QuickOpenerServices() { platform::set_system_services(nullptr); }
  QuickOpenerServices(const QuickOpenerServices&) = delete;
  QuickOpenerServices& operator=(const QuickOpenerServices&) = delete;

 private:
  platform::LinuxSystemServices services_;
};

// With the desktop's opener there, the result is told once it has answered: a page the browser
// shows, or one it could not (the opener's "no method available"), or, past the deadline, that
// no answer came. Meanwhile there is no message yet, and the compose screen's Post cannot hand
// the share over a second time; unless the page opened the compose screen stays with the
// comment.
TEST_F(WindowInputTest, EachNetworkSaysWhetherTheBrowserOpenedItsSharePage) {
  VEXEL_REQUIRE_DISPLAY();
  open(false);
  const std::string comment_and_link = std::string("nice hills\n") + kLink;
  const struct {
    int button;    // in the share choice: 0 Facebook, 1 Twitter
    int status;    // the opener's
    bool answers;  // before the deadline
    std::string message;
  } cases[] = {
      {1, 0, true, "Twitter's share page has opened in the browser: post it there."},
      {1, 3, true, "Twitter's share page could not be opened: the browser could not be started."},
      {1, 0, false,
       "Twitter's share page may not have opened: the browser has not answered. If it opens, "
       "post it there."},
      {0, 0, true,
       "Your comment and the link are on the clipboard, and Facebook's share page has opened in "
       "the browser: paste them there to post them."},
      {0, 3, true,
       "Your comment and the link are on the clipboard, but Facebook's share page could not be "
       "opened: the browser could not be started."},
      {0, 0, false,
       "Your comment and the link are on the clipboard, but Facebook's share page may not have "
       "opened: the browser has not answered. If it opens, paste them there to post them."},
  };
  for (const auto& c : cases) {
    const bool facebook = c.button == 0;
    SCOPED_TRACE(std::string(facebook ? "Facebook" : "Twitter") + ", status " +
                 std::to_string(c.status) + (c.answers ? "" : ", no answer"));
    StandInOpener opener(c.status);
    opener.hold();
    std::optional<QuickOpenerServices> quick;
    if (!c.answers) quick.emplace();
    share_and_choose(c.button);
    if (facebook) {
      ASSERT_TRUE(pt::run_until([&] { return controller->compose_dialog() != nullptr; }));
      pt::settle();
      ASSERT_TRUE(pt::click_widget(controller->compose_dialog()->comment()));
      ASSERT_TRUE(pt::xdotool({"type", "--delay", "30", "nice hills"}));
      ASSERT_TRUE(pt::run_until(
          [&] { return controller->compose_dialog()->screen().comment() == "nice hills"; }));
      ASSERT_TRUE(pt::click_widget(compose_button(1)));  // Post
    }
    ASSERT_TRUE(pt::run_until([&] { return opener.opened().size() == 1; })) << alert_message();
    pt::settle();
    // (Without an answer the deadline may have passed by now on a busy machine.)
    if (c.answers) {
      EXPECT_EQ(controller->alerts().open_count(), 0u) << alert_message();
    }
    if (facebook && c.answers) {
      // Post waits in its place, greyed, while the browser is being started.
      EXPECT_FALSE(gtk_widget_get_sensitive(compose_button(1)));
      const auto [dx, dy] = pt::screen_position(controller->compose_dialog()->dialog());
      pt::save_screenshot(
          pt::read_screen(dx, dy,
                          gtk_widget_get_allocated_width(controller->compose_dialog()->dialog()),
                          gtk_widget_get_allocated_height(controller->compose_dialog()->dialog())),
          "compose_screen_posting");
      ASSERT_TRUE(pt::click_widget(compose_button(1)));  // a second Post
    }
    if (c.answers) opener.release();
    ASSERT_TRUE(pt::run_until([&] { return controller->alerts().open_count() == 1; }));
    EXPECT_EQ(alert_title(), "Result");
    EXPECT_EQ(alert_message(), c.message + " " + saved_picture_sentence());
    const auto& services = controller->sharing_services();
    EXPECT_EQ(opener.opened(),
              std::vector<std::string>{facebook ? services.facebook_page(kLink)
                                                : services.twitter_page("", kLink)});
    pt::settle();
    pt::save_screenshot(pt::read_screen(0, 0, kW, kH),
                        std::string("share_result_") + (facebook ? "facebook_" : "twitter_") +
                            (c.answers ? std::to_string(c.status) : "no_answer"));
    ASSERT_TRUE(pt::click_widget(alert_button(0)));  // "OK!"
    ASSERT_TRUE(pt::run_until([&] { return controller->alerts().open_count() == 0; }));
    if (!facebook) continue;
    EXPECT_EQ(clipboard_text(), comment_and_link);
    if (c.status != 0 || !c.answers) {
      // The page is not known to have opened: the comment is there for another Post, or
      // Cancel.
      pt::run_for(0.5);
      ASSERT_NE(controller->compose_dialog(), nullptr);
      EXPECT_TRUE(gtk_widget_get_visible(controller->compose_dialog()->dialog()));
      EXPECT_EQ(controller->compose_dialog()->screen().comment(), "nice hills");
      EXPECT_TRUE(gtk_widget_get_sensitive(compose_button(1)));
      ASSERT_TRUE(pt::click_widget(compose_button(0)));  // Cancel
    }
    EXPECT_TRUE(pt::run_until([&] { return controller->compose_dialog() == nullptr; }));
  }
}

}  // namespace
}  // namespace desktop
