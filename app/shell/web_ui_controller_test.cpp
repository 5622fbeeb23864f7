#include "app/shell/web_ui_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/page_calls.h"
#include "app/core/tervala.h"
#include "app/core/tervala_command_handler.h"
#include "app/shell/testing/recording_web_ui_host.h"
#include "app/world/testing/world_fixtures.h"
#include "platform/testing/recording_shell.h"
#include "platform/testing/recording_web_views.h"
#include "platform/testing/virtual_run_loop.h"
#include "sdk/core/config_store.h"
#include "sdk/core/file_util.h"
#include "sdk/core/testing/temp_directory.h"

namespace {

using Strings = std::vector<std::string>;

using RecordingHost = shell_testing::RecordingWebUiHost;

class OpeningHandler : public TervalaCommandHandler {
 public:
  Strings taken;
  bool handle_uri_command(Tervala&, const URICommand& command) override {
    if (command.action != "open") return false;
    taken.push_back(command.path());
    return true;
  }
  void handle_ui_command(Tervala&, const std::string& command, const std::string&) override {
    taken.push_back("command " + command);
  }
};

constexpr const char* kBaseUrl = "https://ui.example/m?v=2.0";

class WebUiControllerTest : public ::testing::Test {
 protected:
  WebUiControllerTest()
      : core(&shell, world_testing::resource_dir(), documents.path(), 2.0),
        web(shell, host, views, {"https://ui.example/m", "2.0", documents.path() + "/api.js"}) {
    platform::set_main_run_loop(&loop);
    util::write_lines(documents.path() + "/api.js", {"var qb;"});
    core.set_command_handler(&handler);
  }
  ~WebUiControllerTest() override { platform::set_main_run_loop(nullptr); }
  void load_page() { views.finish_load(); }
  std::optional<std::string> evaluate(const std::string& script) {
    std::optional<std::string> answer;
    const bool page =
        web.evaluate_javascript(script, [&](const std::string& text) { answer = text; });
    loop.run_pending();
    EXPECT_EQ(page, web.web_ui().has_web_view());
    return page ? answer : std::nullopt;
  }

  platform::VirtualRunLoop loop;
  util::testing::TempDirectory documents;
  platform::RecordingShell shell;
  RecordingHost host;
  OpeningHandler handler;
  Tervala core;
  platform::RecordingWebViews views;
  shell::WebUiController web;
};

TEST_F(WebUiControllerTest, StartUpShowsThePageAndALaunchLinkWaitsForIt) {
  // A launch link arrives before the core is initialised and before any page exists.
  web.on_uri("realmscope://placed_world/42");
  web.show_ui(false, "");
  EXPECT_EQ(host.calls, (Strings{"stop_camera", "bring_bars_to_front", "show_footer"}));
  EXPECT_EQ(views.calls, (Strings{"create", std::string("load ") + kBaseUrl}));

  web.set_core(&core);
  web.on_core_initialized();  // the core does not take a "view" link
  EXPECT_TRUE(handler.taken.empty());
  ASSERT_TRUE(web.links().pending());

  host.location = shell::LocationFix{52.5, 13.25, 30, 8};
  load_page();
  EXPECT_EQ(
      views.scripts,
      (Strings{"var qb;\nqb.api.init(3, '');"
               "if (typeof(onAPIReady)=='function') { onAPIReady('test-device-id','x86_64'); }",
               "qb.api.onPositionUpdate(52.500000, 13.250000, 0, 8.000000);",
               "qb.api.onURIReceived('placed_world','42','view');"}));
  EXPECT_FALSE(web.links().pending());

  // The page reports itself loaded: it becomes visible and the splash goes.
  host.calls.clear();
  views.post_message("appcmd://on_loaded");
  EXPECT_EQ(views.calls.back(), "alpha 1 over 0");
  EXPECT_EQ(host.calls, Strings{"fade_out_splash"});
}

TEST_F(WebUiControllerTest, OpenLinksGoToTheCoreOnTheFirstFrame) {
  web.on_uri("realmscope://world/7/open?image=x");
  web.set_core(&core);
  web.on_core_initialized();
  EXPECT_EQ(handler.taken, Strings{"world/7/open"});
  EXPECT_FALSE(web.links().pending());
}

TEST_F(WebUiControllerTest, ScriptErrorReloadsThePageOnYesAndTheReloadInjectsAgain) {
  web.set_core(&core);
  web.show_ui(true, "first();");
  load_page();
  views.calls.clear();
  views.scripts.clear();
  views.post_message("appcmd://on_js_error|boom");
  ASSERT_EQ(shell.alerts.size(), 1u);
  EXPECT_EQ(shell.alerts[0].title, "UI Error");
  EXPECT_EQ(shell.alerts[0].message, "boom\n\nReload UI?");
  web.on_ui_error_alert_answer(false);
  EXPECT_TRUE(views.calls.empty());
  web.on_ui_error_alert_answer(true);
  EXPECT_EQ(views.calls, Strings{std::string("load ") + kBaseUrl});
  load_page();
  ASSERT_EQ(views.scripts.size(), 1u);  // the injection only: the first script ran once
  EXPECT_EQ(views.scripts[0].rfind("var qb;", 0), 0u);

  // The core's scripts and pull-to-refresh switches reach the page through the controller.
  views.script_result = "ok";
  EXPECT_EQ(evaluate("x()"), std::optional<std::string>("ok"));
  views.calls.clear();
  web.set_refreshable(true);
  web.end_refreshing();
  EXPECT_EQ(views.calls, (Strings{"refresh_enabled true", "refresh_finished"}));
}

TEST_F(WebUiControllerTest, HidingStartsTheCameraAndDropsThePage) {
  web.set_core(&core);
  web.show_ui(true, "");
  load_page();
  host.calls.clear();
  web.hide_ui();
  EXPECT_EQ(host.calls, (Strings{"start_camera", "hide_footer"}));
  EXPECT_FALSE(web.web_ui().has_web_view());
  EXPECT_EQ(evaluate("1"), std::nullopt);
  // Now a link the core does not take waits for the next page.
  web.on_uri("realmscope://world/1");
  EXPECT_TRUE(web.links().pending());
  // Commands still reach the core through the channel of the next page.
  web.show_ui(false, "");
  load_page();
  views.post_message("appcmd://clear_cache");
  EXPECT_EQ(handler.taken, Strings{"command clear_cache"});
}

// A page that does not load gets the "UI Error" alert, whose "Yes" loads it again; the page's
// links reach the router.
TEST_F(WebUiControllerTest, AFailedLoadAsksToReloadAndThePagesLinksAreRouted) {
  web.set_core(&core);
  web.show_ui(false, "");
  ::testing::internal::CaptureStderr();
  views.fail_load("Could not connect to 127.0.0.1: Connection refused");
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(shell.alerts.size(), 1u);
  EXPECT_EQ(shell.alerts[0].title, "UI Error");
  EXPECT_EQ(shell.alerts[0].message,
            "Could not connect to 127.0.0.1: Connection refused\n\nReload UI?");
  EXPECT_EQ(shell.alerts[0].tag, shell::kUiErrorAlertTag);
  views.calls.clear();
  web.on_ui_error_alert_answer(true);
  EXPECT_EQ(views.calls, Strings{std::string("load ") + kBaseUrl});
  load_page();
  views.post_message("realmscope://world/9/open");
  EXPECT_EQ(handler.taken, Strings{"world/9/open"});
}

// A page that could not be loaded stays a screen with a way back: it says so in place of the
// page (the splash goes), the title bar drops what the last screen left there, and "No" keeps
// the user's retry, which loads the page again whichever the answer was. Only a failed page
// is loaded again that way, and the notice goes with a new load, a loaded page or the page.
TEST_F(WebUiControllerTest, AFailedPageSaysSoAndCanBeLoadedAgainAfterNo) {
  web.set_core(&core);
  EXPECT_FALSE(web.reload_failed_page());  // no page
  // The page owns the title bar: an ended creation's Cancel and title go as it starts to load.
  shell.calls.clear();
  web.show_ui(false, "");
  EXPECT_EQ(shell.calls, (std::vector<platform::RecordingShell::Call>{
                             {"update_title_bar", {"", "false", "false", "false", "<none>"}}}));
  EXPECT_FALSE(web.reload_failed_page());  // loading
  host.calls.clear();
  shell.calls.clear();
  ::testing::internal::CaptureStderr();
  views.fail_load("Could not connect to 127.0.0.1: Connection refused");
  EXPECT_EQ(host.calls, Strings{"load_failure shown"});
  ASSERT_EQ(shell.calls.size(), 2u);
  EXPECT_EQ(shell.calls[0], (platform::RecordingShell::Call{
                                "update_title_bar", {"", "false", "false", "false", "<none>"}}));
  EXPECT_EQ(shell.calls[1].operation, "show_alert");
  ASSERT_EQ(shell.alerts.size(), 1u);
  EXPECT_EQ(shell.alerts[0].tag, shell::kUiErrorAlertTag);

  // "No": nothing loads, the notice stays, and the retry still works.
  views.calls.clear();
  web.on_ui_error_alert_answer(false);
  EXPECT_TRUE(views.calls.empty());
  EXPECT_EQ(host.calls, Strings{"load_failure shown"});
  EXPECT_TRUE(web.reload_failed_page());
  EXPECT_EQ(views.calls, Strings{std::string("load ") + kBaseUrl});
  EXPECT_EQ(host.calls, (Strings{"load_failure shown", "load_failure gone"}));
  EXPECT_FALSE(web.reload_failed_page());  // loading again

  // It fails again, and the retry loads the page, which then works.
  views.fail_load("Could not connect to 127.0.0.1: Connection refused");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(shell.alerts.size(), 2u);
  host.calls.clear();
  views.calls.clear();
  EXPECT_TRUE(web.reload_failed_page());
  load_page();
  EXPECT_EQ(host.calls, Strings{"load_failure gone"});
  EXPECT_FALSE(web.reload_failed_page());  // loaded: F5 is the page's own refresh again
  views.post_message("realmscope://world/9/open");
  EXPECT_EQ(handler.taken, Strings{"world/9/open"});

  // Put away or shown anew, a failed page's notice goes with it.
  const struct {
    const char* how;
    bool hide;  // else shown anew
  } cases[] = {{"hidden", true}, {"shown anew", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    web.show_ui(false, "");
    ::testing::internal::CaptureStderr();
    views.fail_load("boom");
    ::testing::internal::GetCapturedStderr();
    host.calls.clear();
    if (c.hide) {
      web.hide_ui();
      EXPECT_EQ(host.calls, (Strings{"start_camera", "load_failure gone", "hide_footer"}));
    } else {
      web.show_ui(false, "");
      EXPECT_EQ(host.calls, (Strings{"stop_camera", "load_failure gone", "bring_bars_to_front",
                                     "show_footer"}));
    }
    EXPECT_FALSE(web.reload_failed_page());
  }
}

// The engine's process behind the page ends: the page goes clear (a failure's line under it
// would show), its title bar empties, and it loads again in its view; a link meanwhile waits
// for it, and its load brings a pending placement back into the form with the text typed.
// Ended again before that load has finished, or soon after it, the page counts as one that
// could not be loaded: the "UI Error" alert and the user's retry, never a loop of loads. Long
// after a restart, or on a page shown anew, an end loads the page again once more.
TEST_F(WebUiControllerTest, APageWhoseProcessEndsLoadsAgainOnceAndFailsWhenItKeepsEnding) {
  const std::string load = std::string("load ") + kBaseUrl;
  const platform::RecordingShell::Call empty_title_bar{"update_title_bar",
                                                       {"", "false", "false", "false", "<none>"}};
  web.set_core(&core);
  core.hold_placement("w1", {"/shots/s0.jpg"});
  web.show_ui(false, "queued();");
  load_page();
  // The page told the core its form changed: the core read the text back.
  shell.javascript_result = R"({"title":"Table top","description":"By the window"})";
  core.read_placement_draft();
  loop.run_pending();
  ASSERT_EQ(core.placement_form_text(),
            (std::pair<std::string, std::string>{"Table top", "By the window"}));

  views.calls.clear();
  views.scripts.clear();
  shell.calls.clear();
  host.calls.clear();
  ::testing::internal::CaptureStderr();
  views.end_web_process();
  EXPECT_EQ(views.calls, (Strings{"alpha 0 over 0", load}));
  EXPECT_EQ(shell.calls, std::vector<platform::RecordingShell::Call>{empty_title_bar});
  EXPECT_TRUE(shell.alerts.empty());
  EXPECT_FALSE(web.reload_failed_page());  // loading, not failed
  web.on_uri("realmscope://placed_world/42");
  EXPECT_TRUE(web.links().pending());
  shell.calls.clear();
  load_page();
  // Injected again; the first load's script is not run twice; the link is delivered.
  ASSERT_EQ(views.scripts.size(), 2u);
  EXPECT_EQ(views.scripts[0].rfind("var qb;", 0), 0u);
  EXPECT_EQ(views.scripts[1], "qb.api.onURIReceived('placed_world','42','view');");
  const page_calls::PlacementDraft draft{"Table top", "By the window", false};
  const platform::RecordingShell::Call form_again{
      "evaluate_javascript", {page_calls::world_placed("w1", {"/shots/s0.jpg"}, &draft)}};
  EXPECT_NE(std::find(shell.calls.begin(), shell.calls.end(), form_again), shell.calls.end());

  const struct {
    const char* when;      // the second end, after the restart's load
    bool restart_loaded;   // the restart's load finished before it
    double seconds_after;  // that long after it
    bool fails;
  } cases[] = {
      {"before the restart's load finished", false, 0, true},
      {"just after the restart's load", true, 0.5, true},
      {"9 s after the restart's load", true, 9, true},
      {"11 s after the restart's load", true, 11, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    web.show_ui(false, "");
    load_page();
    views.end_web_process();
    if (c.restart_loaded) {
      load_page();
      loop.advance(c.seconds_after);
    }
    views.calls.clear();
    host.calls.clear();
    shell.alerts.clear();
    views.end_web_process();
    if (!c.fails) {
      EXPECT_EQ(views.calls, (Strings{"alpha 0 over 0", load}));
      EXPECT_TRUE(shell.alerts.empty());
      continue;
    }
    EXPECT_EQ(views.calls, Strings{"alpha 0 over 0"});
    EXPECT_EQ(host.calls, Strings{"load_failure shown"});
    ASSERT_EQ(shell.alerts.size(), 1u);
    EXPECT_EQ(shell.alerts[0].tag, shell::kUiErrorAlertTag);
    EXPECT_EQ(shell.alerts[0].message,
              "The page stopped again just after it was loaded again: its process crashed.\n\n"
              "Reload UI?");
    // A further end leaves the failure as it is; the user's retry loads the page.
    views.end_web_process();
    EXPECT_EQ(shell.alerts.size(), 1u);
    views.calls.clear();
    EXPECT_TRUE(web.reload_failed_page());
    EXPECT_EQ(views.calls, Strings{load});
  }

  // A page shown anew while a restart was loading: its own first end loads it again.
  views.end_web_process();
  web.show_ui(false, "");
  load_page();
  views.calls.clear();
  shell.alerts.clear();
  views.end_web_process();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(views.calls, (Strings{"alpha 0 over 0", load}));
  EXPECT_TRUE(shell.alerts.empty());
}

// A load the service never answers (it took the connection, then stopped) is stopped at its
// deadline and counts as failed, as a load that failed does: the "UI Error" alert, the line, and
// the user's retry. Every way the page loads gets that deadline, each new load its own from its
// start; a load that has finished or failed by then, or a page put away, is left as it is.
TEST_F(WebUiControllerTest, ALoadThatNeverAnswersFailsAtItsDeadlineAndEachLoadHasItsOwn) {
  const std::string load = std::string("load ") + kBaseUrl;
  const double deadline = shell::kPageLoadTimeoutSeconds;
  const std::string message = "The page did not answer within 25 seconds.\n\nReload UI?";
  web.set_core(&core);
  ::testing::internal::CaptureStderr();
  // A load left to stall, then checked just before and just after its deadline.
  const auto fails_at_the_deadline = [&](double seconds) {
    views.calls.clear();
    host.calls.clear();
    shell.alerts.clear();
    loop.advance(seconds - 0.5);
    EXPECT_TRUE(views.calls.empty());
    EXPECT_TRUE(shell.alerts.empty());
    EXPECT_FALSE(web.reload_failed_page());  // still loading
    loop.advance(1);
    EXPECT_EQ(views.calls, Strings{"stop"});
    EXPECT_EQ(host.calls, Strings{"load_failure shown"});
    ASSERT_EQ(shell.alerts.size(), 1u);
    EXPECT_EQ(shell.alerts[0].tag, shell::kUiErrorAlertTag);
    EXPECT_EQ(loop.active_timers(), 0u);
  };

  const struct {
    const char* how;  // the load that stalls
    std::function<void()> start;
  } loads[] = {
      {"at start-up", [&] { web.show_ui(false, ""); }},
      {"on \"Yes\" in the alert", [&] { web.on_ui_error_alert_answer(true); }},
      {"by the user's retry", [&] { EXPECT_TRUE(web.reload_failed_page()); }},
      {"after the page's process ended",
       [&] {
         EXPECT_TRUE(web.reload_failed_page());
         load_page();
         views.end_web_process();
       }},
  };
  for (const auto& c : loads) {
    SCOPED_TRACE(c.how);
    c.start();
    ASSERT_NO_FATAL_FAILURE(fails_at_the_deadline(deadline));
    EXPECT_EQ(shell.alerts[0].message, message);
    // The user's retry, and this time the page comes.
    views.calls.clear();
    EXPECT_TRUE(web.reload_failed_page());
    EXPECT_EQ(views.calls, Strings{load});
    load_page();
    EXPECT_FALSE(web.reload_failed_page());
    // The last case's end of the process loads again; each ends failed and left as it is.
    views.end_web_process();
    views.end_web_process();
  }

  // Finished or failed before the deadline, or put away: nothing more comes of it.
  const struct {
    const char* how;
    std::function<void()> end;
  } ends[] = {
      {"loaded", [&] { load_page(); }},
      {"failed", [&] { views.fail_load("Connection refused"); }},
      {"put away", [&] { web.hide_ui(); }},
  };
  for (const auto& c : ends) {
    SCOPED_TRACE(c.how);
    web.show_ui(false, "");
    loop.advance(deadline - 1);
    shell.alerts.clear();
    c.end();
    const std::size_t alerts = shell.alerts.size();
    views.calls.clear();
    loop.advance(deadline * 4);
    EXPECT_EQ(shell.alerts.size(), alerts);
    EXPECT_TRUE(views.calls.empty());
    EXPECT_EQ(loop.active_timers(), 0u);
  }

  // A new load just before the deadline of the one it replaces gets its own.
  web.show_ui(false, "");
  loop.advance(deadline - 1);
  web.show_ui(false, "");
  ASSERT_NO_FATAL_FAILURE(fails_at_the_deadline(deadline));

  // The setting replaces the deadline; one that is not a positive number does not.
  const struct {
    const char* setting;
    double seconds;
  } settings[] = {{"3", 3}, {"0.5", 0.5}, {"0", deadline}, {"-4", deadline}, {"soon", deadline}};
  for (const auto& c : settings) {
    SCOPED_TRACE(c.setting);
    vision::global_config.set_string(shell::kPageLoadTimeoutKey, c.setting);
    web.show_ui(false, "");
    ASSERT_NO_FATAL_FAILURE(fails_at_the_deadline(c.seconds));
  }
  vision::global_config.set_values(shell::kPageLoadTimeoutKey, {});
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
