// test-labels: threads
#include "platform/shell_bridge.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/glib_run_loop.h"
#include "platform/testing/recording_analytics_sink.h"
#include "platform/testing/recording_shell.h"
#include "platform/testing/virtual_run_loop.h"
#include "sdk/core/config_store.h"

namespace platform {
namespace {

using Call = RecordingShell::Call;

// Each case runs once against a recording shell, whose call log must match the expected calls
// exactly, and once with a null owner, which must not fail.
TEST(ShellBridge, ForwardsEachFunctionToTheController) {
  struct Case {
    const char* what;
    std::function<void(ShellController*)> call;
    std::vector<Call> expected;
  };
  const Case cases[] = {
      {"alert",
       [](ShellController* o) { shell_show_alert(o, "Title", "Message"); },
       {{"show_alert", {"159", "Title", "Message"}}}},
      {"refresh done", [](ShellController* o) { shell_refresh_done(o); }, {{"end_refreshing", {}}}},
      {"refreshable",
       [](ShellController* o) { shell_set_refreshable(o, true); },
       {{"set_refreshable", {"true"}}}},
      {"gestures",
       [](ShellController* o) { shell_set_gestures_enabled(o, false); },
       {{"set_gesture_recognizers", {"false"}}}},
      {"title bar",
       [](ShellController* o) { shell_update_title_bar(o, "Map", true, false, true, "Next"); },
       {{"update_title_bar", {"Map", "true", "false", "true", "Next"}}}},
      {"title bar without right item",
       [](ShellController* o) { shell_update_title_bar(o, "Map", false, true, false, ""); },
       {{"update_title_bar", {"Map", "false", "true", "false", "<none>"}}}},
      {"title",
       [](ShellController* o) { shell_set_title(o, "place it here"); },
       {{"set_title_label", {"PLACE IT HERE"}}}},
      {"title beyond ASCII",
       [](ShellController* o) {
         // The literal is split because a hex escape takes every hex digit that follows, and "e"
         // is one, so "\x9fe" would be read as a single escape.
         shell_set_title(o,
                         "caf\xc3\xa9 stra\xc3\x9f"
                         "e");
       },
       {{"set_title_label", {"CAF\xc3\x89 STRASSE"}}}},
      {"hide", [](ShellController* o) { shell_hide_ui(o); }, {{"hide_ui", {}}}},
      {"still looking prompt taken down",
       [](ShellController* o) { shell_dismiss_still_looking_prompt(o); },
       {{"dismiss_alert", {"12"}}}},
      {"web ui",
       [](ShellController* o) { shell_show_web_ui(o, "qb.init()"); },
       {{"set_core_gestures_enabled", {"false"}}, {"show_ui", {"qb.init()", "true"}}}},
      {"share",
       [](ShellController* o) { shell_share(o, "/p/1", "/tmp/s.jpg", "Look"); },
       {{"share", {"/p/1", "/tmp/s.jpg", "Look"}}}},
  };
  // A fresh shell for each case keeps one case's calls out of the next case's log.
  for (const auto& c : cases) {
    RecordingShell shell;
    c.call(&shell);
    EXPECT_EQ(shell.calls, c.expected) << c.what;
    RecordingShell untouched;
    c.call(nullptr);  // a null owner does nothing
    EXPECT_TRUE(untouched.calls.empty()) << c.what;
  }
}

// Only the call with a real owner records an alert, so exactly one is expected before the plain
// alert. The plain alert then shows the defaults: no cancel button and a single "OK".
TEST(ShellBridge, ShowsTheStillLookingPromptWithItsTwoAnswers) {
  RecordingShell shell;
  shell_show_still_looking_prompt(&shell);
  shell_show_still_looking_prompt(nullptr);
  ASSERT_EQ(shell.alerts.size(), 1u);
  const Alert& alert = shell.alerts[0];
  EXPECT_EQ(alert.tag, kStillLookingAlertTag);
  EXPECT_EQ(alert.title, "Still Looking...");
  EXPECT_EQ(alert.message,
            "The map of the placed creation has not been found yet. Do you want to place the "
            "creation here yourself instead?");
  EXPECT_EQ(alert.cancel_button, std::optional<std::string>("Keep looking"));
  EXPECT_EQ(alert.other_buttons, std::vector<std::string>{"Place creation"});

  shell_show_alert(&shell, "T", "M");
  EXPECT_EQ(shell.alerts[1].cancel_button, std::nullopt);
  EXPECT_EQ(shell.alerts[1].other_buttons, std::vector<std::string>{"OK"});
}

// Script results come back through the main run loop, so the test installs a virtual loop that it
// drains by hand.
TEST(ShellBridge, ScriptResultsArriveLaterAndOnlyWhileThePageExists) {
  VirtualRunLoop loop;
  set_main_run_loop(&loop);
  RecordingShell shell;
  shell.javascript_result = "42";
  std::vector<std::string> results;
  const auto keep = [&](const std::string& text) { results.push_back(text); };
  shell_execute_javascript(&shell, "answer()", keep);
  // From here the shell reports no page view, so the second call's result is the empty text.
  shell.page_view_exists = false;
  shell_execute_javascript(&shell, "answer()", keep);
  // Even with a null owner the callback gets an answer, the empty text. The call without a
  // callback adds no result.
  shell_execute_javascript(nullptr, "answer()", keep);
  shell_execute_javascript(nullptr, "answer()");
  // Nothing answers inside a call: the answers are jobs of the loop.
  EXPECT_TRUE(results.empty());
  loop.run_pending();
  // Trace in call order: the page present gives "42", the page gone gives "", and the null owner
  // gives "".
  EXPECT_EQ(results, (std::vector<std::string>{"42", "", ""}));
  // The loop is a local, so the global pointer is cleared before the loop is destroyed.
  set_main_run_loop(nullptr);
}

// Exactly one screen view is expected: the call with a null owner sends none.
TEST(ShellBridge, ShowingTheWebUiSendsItsScreenView) {
  RecordingShell shell;
  RecordingAnalyticsSink sink;
  shell_show_web_ui(&shell, "");
  shell_show_web_ui(nullptr, "");
  EXPECT_EQ(sink.hits(), (std::vector<AnalyticsHit>{{"view", {{"screen", "Web view"}}}}));
}

TEST(ShellBridge, ReportsAbuseThroughAPercentEncodedMailLink) {
  RecordingShell shell;
  vision::global_config.set_string(kAbuseReportAddressKey, "abuse@example.org");
  // Without encoding, "&" and "?" in the text would add fields of their own to the link.
  shell_report_abuse(nullptr, "bad place & more?cc=x@y.z\n\xc3\xa9");
  ASSERT_EQ(shell.calls.size(), 1u);
  EXPECT_EQ(
      shell.calls[0],
      (Call{"open_url",
            {"mailto:abuse@example.org?subject=Abuse%20bad%20place%20%26%20more%3Fcc%3Dx%40y.z%"
             "0A%C3%A9&body=Your%20message%20here"}}));

  vision::global_config.set_string(kAbuseReportAddressKey, "");
  shell_report_abuse(nullptr, "text");
  EXPECT_EQ(shell.calls.size(), 1u);  // no address, no mail
}

TEST(ShellBridge, AsksTheSystemForTheDevice) {
  RecordingShell shell;
  EXPECT_EQ(shell_get_device_id(), "test-device-id");
  EXPECT_EQ(shell_get_device_type(&shell), "x86_64");
}

// The worker only posts jobs; they run on this thread when run_pending drains the loop.
TEST(ShellBridge, ProgressFromAWorkerShowsThenHidesInOrderOnTheLoop) {
  VirtualRunLoop loop;
  set_main_run_loop(&loop);
  RecordingShell shell;
  std::thread worker([&] {
    shell_show_progress(&shell, true, "Downloading", 0.25);
    // The value -2 leaves the bar as it is. Numbers are logged in their shortest text, so 0.25 and
    // -2.
    shell_show_progress(&shell, false, "", -2.0);
  });
  worker.join();
  EXPECT_TRUE(shell.calls.empty());  // nothing happens off the loop
  loop.run_pending();
  set_main_run_loop(nullptr);
  EXPECT_EQ(shell.calls, (std::vector<Call>{{"show_progress", {"true", "Downloading", "0.25"}},
                                            {"show_progress", {"false", "", "-2"}}}));
}

// A real GLib loop on a private GMainContext rather than the default one, so that cross-thread
// posting is exercised for real.
TEST(ShellBridge, ProgressFromAWorkerReachesTheRealLoopInOrder) {
  GMainContext* context = g_main_context_new();
  {
    GlibRunLoop loop(context);
    set_main_run_loop(&loop);
    RecordingShell shell;
    std::thread worker([&] {
      // Fifty shows with values 0, 0.02, … 0.98, then one hide, 51 calls in all.
      for (int i = 0; i < 50; ++i) shell_show_progress(&shell, true, "Step", i / 50.0);
      shell_show_progress(&shell, false, "", -1.0);
    });
    // The loop runs jobs on this thread until the hide call, whose first argument is "false", has
    // been logged, or until the 20.0 limit passes. The worker may still be posting while it runs.
    const bool hidden = loop.run_until(
        [&] { return !shell.calls.empty() && shell.calls.back().args[0] == "false"; }, 20.0);
    worker.join();
    // Cleared before the loop is destroyed at the end of the block.
    set_main_run_loop(nullptr);
    ASSERT_TRUE(hidden);
    ASSERT_EQ(shell.calls.size(), 51u);
    for (int i = 0; i < 50; ++i) {
      ASSERT_EQ(shell.calls[i].args.size(), 3u);
      EXPECT_EQ(shell.calls[i].args[0], "true");
      // Call i must carry i / 50, for example call 10 logs 0.2. A mismatch means the jobs ran out
      // of order. The tolerance allows for rounding in the logged text.
      EXPECT_NEAR(std::stod(shell.calls[i].args[2]), i / 50.0, 1e-4) << "out of order at " << i;
    }
  }
  // The context is released only after the block, once the loop built on it has been destroyed.
  g_main_context_unref(context);
}

}  // namespace
}  // namespace platform
