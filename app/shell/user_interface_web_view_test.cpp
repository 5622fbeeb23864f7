#include "app/shell/user_interface_web_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/testing/recording_web_ui_delegate.h"
#include "platform/testing/recording_web_views.h"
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
    util::write_lines(api_path(), {kApi});
    ui.set_delegate(&delegate);
  }
  std::string api_path() const { return folder.path() + "/api.js"; }
  void show_and_load(const std::string& script = "") {
    ui.restore_ui(true, script);
    ASSERT_TRUE(views.navigate(kBaseUrl));
    views.finish_load();
  }
  std::string injection(const std::string& position = "") const {
    return std::string(kApi) + "\nqb.api.init(2, '');" +
           "if (typeof(onAPIReady)=='function') { onAPIReady('device-1','x86_64'); }" + position;
  }

  util::testing::TempDirectory folder;
  platform::RecordingWebViews views;
  RecordingDelegate delegate;
  shell::UserInterfaceWebView ui;
};

TEST_F(UserInterfaceWebViewTest, ShowingLoadsThePageWithTheVersionAndInjectsTheApiOnceLoaded) {
  ui.restore_ui(true, "queued();");
  EXPECT_EQ(views.calls, (Strings{"create", std::string("load ") + kBaseUrl}));
  EXPECT_TRUE(ui.has_web_view());

  ASSERT_TRUE(views.navigate(kBaseUrl));
  views.finish_load();
  // Pull-to-refresh goes off, then api.js with its calls, then the queued script, once.
  EXPECT_EQ(views.calls,
            (Strings{"create", std::string("load ") + kBaseUrl, "refresh_enabled false",
                     "evaluate " + injection(), "evaluate queued();"}));
  EXPECT_EQ(delegate.calls, Strings{"page_loaded"});

  // A second load of the page itself (after a reload) injects again, without the script.
  views.calls.clear();
  ui.set_refreshable(true);
  ASSERT_TRUE(views.navigate(kBaseUrl));
  views.finish_load();
  EXPECT_EQ(views.calls,
            (Strings{"refresh_enabled true", "refresh_enabled false", "evaluate " + injection()}));
  EXPECT_FALSE(ui.refreshable());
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

TEST_F(UserInterfaceWebViewTest, SubLoadsAreNotInjectedAndMissingApiScriptMeansNoInjection) {
  ui.restore_ui(false, "queued();");
  EXPECT_TRUE(views.navigate("https://ads.example/frame.html"));
  views.finish_load();
  EXPECT_TRUE(views.scripts.empty());
  EXPECT_TRUE(delegate.calls.empty());

  util::remove_file(api_path());
  EXPECT_TRUE(views.navigate(std::string(kBaseUrl)));
  EXPECT_FALSE(ui.is_map_view_request());
  views.finish_load();
  EXPECT_EQ(views.scripts, Strings{"queued();"});
  EXPECT_EQ(delegate.calls, Strings{"page_loaded"});

  EXPECT_TRUE(views.navigate("https://ui.example/HTML/map.html"));
  EXPECT_TRUE(ui.is_map_view_request());
}

TEST_F(UserInterfaceWebViewTest, CommandNavigationsGoUnescapedToTheDelegateAndAreRefused) {
  ui.restore_ui(false, "");
  EXPECT_FALSE(views.navigate("appcmd://show_tab%7C2%3Btrue"));
  EXPECT_FALSE(views.navigate("appcmd://log|%ff"));
  EXPECT_TRUE(views.navigate("https://ui.example/appcmd://not_a_command"));
  EXPECT_EQ(delegate.calls,
            (Strings{"command appcmd://show_tab|2;true", "command appcmd://log|%ff"}));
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

TEST_F(UserInterfaceWebViewTest, HidingRemovesTheViewAndScriptsAreDroppedUntilTheNextShowing) {
  ui.restore_ui(false, "");
  ui.unload_ui();
  EXPECT_FALSE(ui.has_web_view());
  EXPECT_EQ(views.calls.back(), "destroy");
  EXPECT_EQ(delegate.calls, Strings{"did_hide"});
  views.script_result = "42";
  EXPECT_EQ(ui.execute_javascript("1+1"), "");
  ui.load_remote_ui();
  ui.animate_in();
  ui.on_location_update(1, 2, 3, 4);
  EXPECT_TRUE(views.scripts.empty());

  ui.restore_ui(false, "");
  EXPECT_EQ(ui.execute_javascript("1+1"), "42");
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
  ASSERT_TRUE(views.navigate(kBaseUrl));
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
}

}  // namespace
