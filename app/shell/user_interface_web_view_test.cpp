#include "app/shell/user_interface_web_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/testing/recording_web_ui_delegate.h"
#include "platform/page_script.h"
#include "platform/testing/recording_web_views.h"
#include "platform/testing/virtual_run_loop.h"
#include "sdk/core/config_store.h"
#include "sdk/core/file_util.h"
#include "sdk/core/testing/temp_directory.h"

namespace {

using Strings = std::vector<std::string>;

using RecordingDelegate = shell_testing::RecordingWebUiDelegate;

constexpr const char* kPage = "https://ui.example/index.html";
constexpr const char* kBaseUrl = "https://ui.example/index.html?v=1.2";
constexpr const char* kApi = "var qb={api:{}};";

class UserInterfaceWebViewTest : public ::testing::Test {
 protected:
  UserInterfaceWebViewTest() : ui(views, kPage, "1.2", api_path()) {
    platform::set_main_run_loop(&loop);
    util::write_lines(api_path(), {kApi});
    ui.set_delegate(&delegate);
  }
  ~UserInterfaceWebViewTest() override { platform::set_main_run_loop(nullptr); }
  std::string api_path() const { return folder.path() + "/api.js"; }
  void show_and_load(const std::string& script = "") {
    ui.restore_ui(true, script);
    views.finish_load();
  }
  std::string injection(const std::string& position = "") const {
    return std::string(kApi) + "\nqb.api.init(2, '');" +
           "if (typeof(onAPIReady)=='function') { onAPIReady('device-1','x86_64'); }" + position;
  }
  std::string channel() const {
    return "private " + shell::page_channel_script("https://ui.example");
  }

  platform::VirtualRunLoop loop;
  util::testing::TempDirectory folder;
  platform::RecordingWebViews views;
  RecordingDelegate delegate;
  shell::UserInterfaceWebView ui;
};

TEST_F(UserInterfaceWebViewTest, ShowingLoadsThePageWithTheVersionAndInjectsTheApiOnceLoaded) {
  ui.restore_ui(true, "queued();");
  EXPECT_EQ(views.calls, (Strings{"create", std::string("load ") + kBaseUrl}));
  EXPECT_TRUE(ui.has_web_view());
  EXPECT_FALSE(ui.page_loaded());

  views.finish_load();
  // Pull-to-refresh goes off, the page's channel opens, then api.js with its calls, then the
  // queued script, once.
  EXPECT_EQ(views.calls,
            (Strings{"create", std::string("load ") + kBaseUrl, "refresh_enabled false", channel(),
                     "evaluate " + injection(), "evaluate queued();"}));
  EXPECT_EQ(delegate.calls, Strings{"page_loaded"});
  EXPECT_TRUE(ui.page_loaded());

  // A second load of the page itself (after a reload) injects again, without the script.
  views.calls.clear();
  ui.set_refreshable(true);
  views.finish_load();
  EXPECT_EQ(views.calls, (Strings{"refresh_enabled true", "refresh_enabled false", channel(),
                                  "evaluate " + injection()}));
  EXPECT_FALSE(ui.refreshable());
}

// The engine reports the main frame's loads only, at the address it ended on: whatever the
// page's frames, redirects or normalisation, a load of the page's origin is the page; a main
// frame that went elsewhere gets nothing.
TEST_F(UserInterfaceWebViewTest, EveryLoadOfThePagesOriginIsThePageAndNoOtherIs) {
  struct Case {
    const char* address;
    bool page;
  };
  const Case cases[] = {
      {"https://ui.example/index.html?v=1.2", true},
      {"https://UI.example:443/index.html?v=1.2#top", true},  // normalised
      {"https://ui.example/app/start.html", true},            // redirected on the same site
      {"https://ads.example/frame.html", false},
      {"http://ui.example/index.html?v=1.2", false},
      {"https://ui.example:8443/index.html", false},
      {"about:blank", false},
      {"data:text/html,<p>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    ui.restore_ui(false, "queued();");
    views.scripts.clear();
    delegate.calls.clear();
    ::testing::internal::CaptureStderr();
    views.finish_load(c.address);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ui.page_loaded(), c.page);
    if (c.page) {
      EXPECT_EQ(views.scripts, (Strings{injection(), "queued();"}));
      EXPECT_EQ(delegate.calls, Strings{"page_loaded"});
      EXPECT_EQ(errors, "");
    } else {
      EXPECT_TRUE(views.scripts.empty());
      EXPECT_TRUE(delegate.calls.empty());
      EXPECT_NE(errors.find("not the page of https://ui.example"), std::string::npos) << errors;
    }
  }
}

TEST_F(UserInterfaceWebViewTest, AFailedLoadIsReportedAndInjectsNothing) {
  show_and_load("queued();");
  views.scripts.clear();
  delegate.calls.clear();
  ::testing::internal::CaptureStderr();
  views.fail_load("Could not connect");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("did not load: Could not connect"),
            std::string::npos);
  EXPECT_EQ(delegate.calls, Strings{"load_failed Could not connect"});
  EXPECT_FALSE(ui.page_loaded());
  EXPECT_TRUE(views.scripts.empty());

  // Loading it again after the "UI Error" alert, with success this time.
  views.calls.clear();
  ui.load_remote_ui();
  views.finish_load();
  EXPECT_EQ(views.calls, (Strings{std::string("load ") + kBaseUrl, "refresh_enabled false",
                                  channel(), "evaluate " + injection()}));
}

TEST_F(UserInterfaceWebViewTest, ThePageAddressIsASettingReadAtEachShowing) {
  shell::UserInterfaceWebView from_setting(views, "", "3", "");
  vision::global_config.set_values(shell::kUiUrlKey, {});
  from_setting.restore_ui(false, "");
  EXPECT_EQ(from_setting.ui_base_url(), std::string(shell::kDefaultUiUrl) + "?v=3");
  vision::global_config.set_string(shell::kUiUrlKey, "http://10.0.0.5:9000/ui?lang=en#x");
  from_setting.restore_ui(false, "");
  EXPECT_EQ(from_setting.ui_base_url(), "http://10.0.0.5:9000/ui?lang=en&v=3#x");
  vision::global_config.set_values(shell::kUiUrlKey, {});
}

TEST(PageOriginTest, IsTheOriginAPageScriptSees) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8090/app/?v=1.0", "http://127.0.0.1:8090"},
      {"http://127.0.0.1:8090", "http://127.0.0.1:8090"},
      {"HTTPS://Ui.Example:443/x", "https://ui.example"},
      {"http://ui.example:80", "http://ui.example"},
      {"https://ui.example:80/", "https://ui.example:80"},
      {"http://[::1]:8090/app/", "http://[::1]:8090"},
      {"http://user:secret@ui.example/", "http://ui.example"},
      {"file:///etc/passwd", ""},
      {"data:text/html,x", ""},
      {"about:blank", ""},
      {"appcmd://log", ""},
      {"not an address", ""},
      {"", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(shell::page_origin(url), origin) << url;
}

TEST_F(UserInterfaceWebViewTest, ThePageNeverGetsTheSigningKeyAndItsValuesAreQuoted) {
  delegate.id = "id');steal(qb);//";
  delegate.type = "type\n";
  show_and_load();
  ASSERT_EQ(views.scripts.size(), 1u);
  EXPECT_NE(views.scripts[0].find("qb.api.init(2, '');"), std::string::npos);
  EXPECT_NE(views.scripts[0].find("onAPIReady('id\\');steal(qb);//','type\\n');"),
            std::string::npos);
}

TEST_F(UserInterfaceWebViewTest, AMissingApiScriptMeansNoInjection) {
  util::remove_file(api_path());
  show_and_load("queued();");
  EXPECT_EQ(views.scripts, Strings{"queued();"});
  EXPECT_EQ(delegate.calls, Strings{"page_loaded"});
}

TEST_F(UserInterfaceWebViewTest, CommandsAndLinksComeOnlyThroughThePagesOwnChannel) {
  ui.restore_ui(false, "");
  ::testing::internal::CaptureStderr();
  // Before the page has loaded nothing of it is taken.
  views.post_message("appcmd://show_footer");
  views.finish_load();
  views.post_message("appcmd://show_tab%7C2%3Btrue");
  views.post_message("appcmd://log|%ff");
  views.post_message("realmscope://world/w%201/open?a=%26");
  views.post_message("https://ui.example/elsewhere");
  // Navigations may come from any frame: never taken, never loaded.
  EXPECT_FALSE(views.navigate("appcmd://show_tab%7C3"));
  EXPECT_FALSE(views.navigate("APPCMD://show_tab%7C3"));
  EXPECT_FALSE(views.navigate("realmscope://world/w1/open"));
  EXPECT_TRUE(views.navigate("https://ui.example/appcmd://not_a_command"));
  EXPECT_FALSE(ui.is_map_view_request());
  EXPECT_TRUE(views.navigate("https://ui.example/HTML/map.html"));
  EXPECT_TRUE(ui.is_map_view_request());
  // A main frame that went to another origin has no say either.
  views.finish_load("https://ads.example/");
  views.post_message("appcmd://show_footer");
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(delegate.calls,
            (Strings{"page_loaded", "command appcmd://show_tab|2;true", "command appcmd://log|%ff",
                     "link realmscope://world/w%201/open?a=%26"}));
  const Strings expected_lines = {
      "Page request refused: a message from , which is not the page of https://ui.example",
      "Page request refused: 'https://ui.example/elsewhere' is neither a command nor a link",
      "Page request refused: appcmd://show_tab|3 came as a navigation; the page sends "
      "commands and links through qb.api",
      "Page request refused: APPCMD://show_tab|3 came as a navigation; the page sends "
      "commands and links through qb.api",
      "Page request refused: realmscope://world/w1/open came as a navigation; the page sends "
      "commands and links through qb.api",
      "Page request refused: a message from https://ads.example/, which is not the page of "
      "https://ui.example",
  };
  for (const std::string& line : expected_lines) {
    EXPECT_NE(errors.find(line + "\n"), std::string::npos) << line << "\nin:\n" << errors;
  }
}

TEST_F(UserInterfaceWebViewTest, AFloodOfRequestsIsCutToTheRate) {
  show_and_load();
  delegate.calls.clear();
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 1000; ++i) views.post_message("appcmd://log|" + std::to_string(i));
  for (int i = 0; i < 1000; ++i) views.navigate("appcmd://log|x");
  const std::string flood_errors = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(delegate.calls.size(), static_cast<size_t>(shell::kPageMessageBurst));
  EXPECT_EQ(delegate.calls.back(), "command appcmd://log|99");
  // One line for the whole run of refusals.
  EXPECT_EQ(flood_errors,
            "Page request refused: the page sends more than 100 commands and links at once or 50 "
            "a second; the rest are dropped\n");

  loop.advance(1.0);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 100; ++i) views.post_message("appcmd://log|later");
  EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
  EXPECT_EQ(delegate.calls.size(),
            static_cast<size_t>(shell::kPageMessageBurst + shell::kPageMessagesPerSecond));
}

TEST_F(UserInterfaceWebViewTest, OnLoadedFadesInWhenAnimatedAndThenReportsShown) {
  ui.restore_ui(true, "");
  views.calls.clear();
  ui.animate_in();
  EXPECT_EQ(views.calls, Strings{"alpha 1 over 0.5"});
  EXPECT_EQ(delegate.calls, Strings{"did_show"});

  ui.restore_ui(false, "");
  views.calls.clear();
  ui.animate_in();
  EXPECT_EQ(views.calls, Strings{"alpha 1 over 0"});
}

TEST_F(UserInterfaceWebViewTest, ScriptResultsArriveLaterAndScriptsWaitForTheNextShowing) {
  ui.restore_ui(false, "");
  ui.unload_ui();
  EXPECT_FALSE(ui.has_web_view());
  EXPECT_EQ(views.calls.back(), "destroy");
  EXPECT_EQ(delegate.calls, Strings{"did_hide"});
  views.script_result = "42";
  Strings answers;
  const auto keep = [&](const std::string& text) { answers.push_back(text); };
  ui.execute_javascript("1+1", keep);
  ui.load_remote_ui();
  ui.animate_in();
  ui.on_location_update(1, 2, 3, 4);
  EXPECT_TRUE(views.scripts.empty());

  ui.restore_ui(false, "");
  ui.execute_javascript("1+1", keep);
  ui.execute_javascript("2+2");
  // No answer comes inside a call.
  EXPECT_TRUE(answers.empty());
  loop.run_pending();
  EXPECT_EQ(answers, (Strings{"", "42"}));
}

TEST_F(UserInterfaceWebViewTest, PositionsGoToTheShownPageAndWithEveryInjection) {
  ui.on_location_update(52.5, 13.25, 34, 10);  // no page yet: only kept
  EXPECT_TRUE(views.scripts.empty());
  show_and_load();
  EXPECT_EQ(views.scripts.back(),
            injection(";qb.api.onPositionUpdate(52.500000, 13.250000, 34.000000, 10.000000);"));
  ui.on_location_update(1, 2, 3, 4);
  EXPECT_EQ(views.scripts.back(),
            "if (qb && qb.api) { qb.api.onPositionUpdate(1.000000, 2.000000, 3.000000, "
            "4.000000); }");

  // A latitude or longitude of exactly 0 counts as no position for the injection.
  ui.on_location_update(0, 2, 3, 4);
  views.finish_load();
  EXPECT_EQ(views.scripts.back(), injection());
}

TEST_F(UserInterfaceWebViewTest, PullToRefreshTellsThePageOnceUntilDone) {
  show_and_load();
  views.scripts.clear();
  views.pull_to_refresh();  // off after the load: ignored
  EXPECT_TRUE(views.scripts.empty());
  ui.set_refreshable(true);
  views.pull_to_refresh();
  views.pull_to_refresh();
  EXPECT_EQ(views.scripts, Strings{"qb.api.onPullToRefresh();"});
  EXPECT_TRUE(ui.reloading());
  ui.done_loading_table_view_data();
  EXPECT_FALSE(ui.reloading());
  EXPECT_EQ(views.calls.back(), "refresh_finished");
  views.pull_to_refresh();
  EXPECT_EQ(views.scripts.size(), 2u);

  // A page loaded again while its refresh was under way: the new page is told of the next pull.
  views.finish_load();
  ui.set_refreshable(true);
  views.scripts.clear();
  views.pull_to_refresh();
  EXPECT_EQ(views.scripts, Strings{"qb.api.onPullToRefresh();"});
}

}  // namespace
