#include "app/shell/command_channel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/tervala.h"
#include "app/core/tervala_command_handler.h"
#include "app/shell/testing/recording_web_ui_delegate.h"
#include "app/shell/testing/recording_web_ui_host.h"
#include "app/world/testing/world_fixtures.h"
#include "platform/page_script.h"
#include "platform/testing/recording_analytics_sink.h"
#include "platform/testing/recording_shell.h"
#include "platform/testing/recording_web_views.h"
#include "sdk/core/file_util.h"
#include "sdk/core/testing/temp_directory.h"

namespace {

using Strings = std::vector<std::string>;

using RecordingChrome = shell_testing::RecordingWebUiHost;

class RecordingHandler : public TervalaCommandHandler {
 public:
  Strings calls;
  bool handle_uri_command(Tervala&, const URICommand&) override { return false; }
  void handle_ui_command(Tervala&, const std::string& command,
                         const std::string& argument) override {
    calls.push_back("core " + command + " [" + argument + "]");
  }
};

class CommandChannelTest : public ::testing::Test {
 protected:
  CommandChannelTest()
      : core(&shell, world_testing::resource_dir(), documents.path(), 2.0),
        web_ui(views, "https://ui.example/", "1", ""),
        channel(shell, chrome, web_ui) {
    core.set_command_handler(&handler);
    channel.set_core(&core);
    web_ui.restore_ui(false, "");
    shell.calls.clear();
    views.calls.clear();
  }

  // Everything the command caused, in a fixed order of who got it.
  Strings effects(size_t first_hit) {
    Strings all;
    for (const auto& call : shell.calls) {
      std::ostringstream line;
      line << call;
      all.push_back(line.str());
    }
    all.insert(all.end(), chrome.calls.begin(), chrome.calls.end());
    const std::vector<platform::AnalyticsHit> hits = analytics.hits();
    for (size_t i = first_hit; i < hits.size(); ++i) {
      const platform::AnalyticsHit& hit = hits[i];
      std::string line = hit.kind;
      for (const auto& [key, value] : hit.fields) line += " " + key + "=" + value;
      all.push_back(line);
    }
    all.insert(all.end(), handler.calls.begin(), handler.calls.end());
    for (const auto& script : views.scripts) all.push_back("page " + script);
    return all;
  }

  Strings run(const std::string& text) {
    shell.calls.clear();
    chrome.calls.clear();
    handler.calls.clear();
    views.scripts.clear();
    const size_t first_hit = analytics.hits().size();
    channel.dispatch(text);
    return effects(first_hit);
  }

  util::testing::TempDirectory documents;
  platform::RecordingShell shell;
  platform::RecordingAnalyticsSink analytics;
  RecordingChrome chrome;
  RecordingHandler handler;
  Tervala core;
  platform::RecordingWebViews views;
  shell::UserInterfaceWebView web_ui;
  shell::CommandChannel channel;
};

struct CommandCase {
  std::string text;
  Strings effects;
};

TEST_F(CommandChannelTest, ShellCommandsActAsTheirFieldsSay) {
  const CommandCase cases[] = {
      {"appcmd://show_tab|2", {"select_tab 2 call_ui"}},
      {"appcmd://show_tab|2;true", {"select_tab 2"}},
      {"appcmd://show_tab", {"select_tab 0 call_ui"}},
      {"appcmd://show_tab|x7", {"select_tab 0 call_ui"}},
      {"appcmd://show_tab|99999999999", {"select_tab 2147483647 call_ui"}},
      {"appcmd://update_navigation|true;false;Worlds;!Save",
       {R"(update_title_bar("Worlds", "true", "false", "false", "!Save"))"}},
      {"appcmd://update_navigation|true",
       {R"(update_title_bar("", "true", "false", "false", "<none>"))"}},
      {"appcmd://update_navigation",
       {R"(update_title_bar("", "false", "false", "false", "<none>"))"}},
      {"appcmd://show_search|worlds", {"placeholder Search", "show_search scope 1"}},
      {"appcmd://show_search", {"placeholder Search", "show_search scope 0"}},
      {"appcmd://show_search|placed_worlds;true;Find a place",
       {"placeholder Find a place", "show_search scope 0 focus"}},
      {"appcmd://show_share_options|placed_world/42|x",
       {R"(share("placed_world/42", "", "Check out this placed Blockterra world"))"}},
      {"appcmd://show_share_options|placed_world/42",
       {R"(share("", "", "Check out this Blockterra world"))"}},
      {"appcmd://show_share_options|world/9|",
       {R"(share("world/9", "", "Check out this Blockterra world"))"}},
      {"appcmd://close_webview", {"hide_ui()"}},
      {"appcmd://show_footer", {"show_footer"}},
      {"appcmd://hide_footer", {"hide_footer"}},
      {"appcmd://hide_search", {"hide_search"}},
      {"appcmd://clear_searchbar", {"clear_search_bar"}},
      {"appcmd://show_network_indicator|true", {"network_indicator on"}},
      {"appcmd://show_network_indicator|TRUE", {"network_indicator off"}},
      {"appcmd://log|anything at all", {}},
      {"appcmd://on_loaded", {}},
      {"appcmd://open_uri|https://example.org/a?b=c", {R"(open_url("https://example.org/a?b=c"))"}},
      {"appcmd://open_uri|mailto:abuse@example.org", {R"(open_url("mailto:abuse@example.org"))"}},
      // Anything after a second "appcmd://" is not part of the command.
      {"appcmd://show_footerappcmd://hide_footer", {"show_footer"}},
  };
  for (const CommandCase& c : cases) EXPECT_EQ(run(c.text), c.effects) << c.text;
}

TEST_F(CommandChannelTest, ScriptErrorAsksToReloadTheUi) {
  run("appcmd://on_js_error|x is undefined");
  ASSERT_EQ(shell.alerts.size(), 1u);
  const platform::Alert& alert = shell.alerts[0];
  EXPECT_EQ(alert.tag, shell::kUiErrorAlertTag);
  EXPECT_EQ(alert.title, "UI Error");
  EXPECT_EQ(alert.message, "x is undefined\n\nReload UI?");
  EXPECT_EQ(alert.cancel_button, std::optional<std::string>("No"));
  EXPECT_EQ(alert.other_buttons, Strings{"Yes"});
}

TEST_F(CommandChannelTest, AnalyticsCommandsGoStraightToTheTracker) {
  EXPECT_EQ(run("appcmd://track_view|Home screen"), Strings{"view screen=Home screen"});
  EXPECT_EQ(run("appcmd://track_event|Nav;tap;tab;12"),
            Strings{"event action=tap category=Nav label=tab value=12"});
  const size_t before = analytics.hits().size();
  run("appcmd://track_event");
  EXPECT_EQ(analytics.hits().size(), before);
  run("appcmd://track_event|Nav;tap");
  ASSERT_EQ(analytics.hits().size(), before + 1);
  EXPECT_EQ(analytics.hits().back().fields,
            (std::map<std::string, std::string>{{"category", "Nav"}, {"action", "tap"}}));
  run("appcmd://track_event|C;A;L;-9223372036854775809");
  EXPECT_EQ(analytics.hits().back().fields.at("value"), "-9223372036854775808");
}

TEST_F(CommandChannelTest, TheCoresCommandsReachItWithTheirArgument) {
  EXPECT_EQ(run("appcmd://clear_cache"), Strings{"core clear_cache []"});
  EXPECT_EQ(run("appcmd://set_refreshable|true"), Strings{"core set_refreshable [true]"});
  EXPECT_EQ(run("appcmd://report_abuse|placed_world/3;spam"),
            Strings{"core report_abuse [placed_world/3;spam]"});
  EXPECT_EQ(run("appcmd://on_refresh_done"), Strings{"core on_refresh_done []"});
  EXPECT_EQ(run("appcmd://submit_placed_world|a;b"), Strings{"core submit_placed_world [a;b]"});
  EXPECT_EQ(run("appcmd://discard_placed_world"), Strings{"core discard_placed_world []"});
  channel.set_core(nullptr);
  EXPECT_EQ(run("appcmd://clear_cache"), Strings{});
}

TEST_F(CommandChannelTest, UnknownMalformedAndHostileCommandsAreRefused) {
  const std::string cases[] = {
      "appcmd://format_disk|/",
      "appcmd://",
      "appcmd://|true",
      "appcmd://Show_Tab|1",
      "appcmd://show tab|1",
      "appcmd://show_tab\n|1",
      "appcmd://" + std::string(shell::kMaxCommandNameBytes + 1, 'a'),
      "appcmd://log|" + std::string(shell::kMaxCommandBytes, 'x'),
      "appcmd://update_navigation|" + std::string(shell::kMaxCommandFields, ';'),
      "appcmd://log" + std::string(shell::kMaxCommandFields, '|'),
      "https://ui.example/",
      "appcmd://open_uri|file:///etc/passwd",
      "appcmd://open_uri|javascript:alert(1)",
      "appcmd://open_uri|otherapp://do",
      "appcmd://open_uri|https://a.example/ --help",
      "appcmd://open_uri|https://a.example/\n",
      "appcmd://open_uri|https://",
      "appcmd://open_uri",
  };
  for (const std::string& text : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(text), Strings{}) << text;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Page command refused: "),
              std::string::npos)
        << text;
  }
  testing::internal::CaptureStderr();
  run("appcmd://format_disk|/");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Page command refused: unknown page command 'format_disk'\n");
}

TEST_F(CommandChannelTest, PercentEscapedSeparatorsSplitLikePlainOnes) {
  platform::RecordingWebViews page;
  shell::UserInterfaceWebView ui(page, "https://ui.example/", "1", "");
  shell_testing::RecordingWebUiDelegate forward;
  forward.forward_command = [this](const std::string& command) { channel.dispatch(command); };
  ui.set_delegate(&forward);
  ui.restore_ui(false, "");
  page.finish_load();
  page.post_message("appcmd://show_tab%7C3%3Btrue");
  EXPECT_EQ(chrome.calls, Strings{"select_tab 3"});
}

TEST_F(CommandChannelTest, Base64ImageIsSentOnlyForTheScreenshotsTheAppOffered) {
  const std::string shot = documents.path() + "/temp/screenshot0.jpg";
  ASSERT_TRUE(util::write_bytes(shot, {'M', 'a', 'n'}));
  const std::string unoffered = documents.path() + "/temp/screenshot1.jpg";
  ASSERT_TRUE(util::write_bytes(unoffered, {'M', 'a', 'n'}));
  core.offer_screenshots({shot});
  EXPECT_EQ(run("appcmd://get_base64_image|" + shot),
            Strings{"page qb.api.onBase64Image('" + shot + "', 'TWFu');"});

  const std::string refused[] = {unoffered, documents.path() + "/temp/../temp/screenshot0.jpg",
                                 "temp/screenshot0.jpg", documents.path(), "/etc/passwd",
                                 // A hostile path comes back quoted.
                                 documents.path() + "/none');evil();//"};
  for (const std::string& path : refused) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(run("appcmd://get_base64_image|" + path),
              Strings{"page qb.api.onBase64Image(" + platform::js_string(path) + ", '');"})
        << path;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not a screenshot the app took"),
              std::string::npos)
        << path;
  }

  // Without a core nothing was offered.
  channel.set_core(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run("appcmd://get_base64_image|" + shot),
            Strings{"page qb.api.onBase64Image('" + shot + "', '');"});
  testing::internal::GetCapturedStderr();
  channel.set_core(&core);

  web_ui.unload_ui();
  EXPECT_EQ(run("appcmd://get_base64_image|" + shot), Strings{});
}

TEST_F(CommandChannelTest, OnLoadedShowsThePage) {
  run("appcmd://on_loaded");
  EXPECT_EQ(views.calls, Strings{"alpha 1 over 0"});
}

TEST(Base64Test, StandardAlphabetWithFill) {
  EXPECT_EQ(shell::base64_encode({}), "");
  EXPECT_EQ(shell::base64_encode({'f'}), "Zg==");
  EXPECT_EQ(shell::base64_encode({'f', 'o'}), "Zm8=");
  EXPECT_EQ(shell::base64_encode({0xfb, 0xff, 0xbf}), "+/+/");
  EXPECT_EQ(shell::base64_encode(std::vector<unsigned char>(100, 0)).find('\n'), std::string::npos);
}

}  // namespace
