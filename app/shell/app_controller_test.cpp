/*
 * Tests the shared controller through a subclass that shows nothing. A table checks, tag by tag,
 * how many page loads, start-up callbacks and compose answers each alert answer yields. A
 * recording analytics sink checks how internal and external links are tracked, and that a link
 * waits while neither core nor page exists.
 */
#include "app/shell/app_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/command_channel.h"
#include "app/shell/facebook_share_view_controller.h"
#include "app/shell/startup.h"
#include "platform/shell_bridge.h"
#include "platform/testing/recording_analytics_sink.h"
#include "platform/testing/recording_web_views.h"

namespace shell {
namespace {

// A window with nothing of its own to show: only the shared half acts.
class BareController : public AppController {
 public:
  using AppController::AppController;
  // Counts compose_alert_answered calls so the table can see the compose tag reach it.
  int compose_answers = 0;
  void show_alert(const platform::Alert&) override {}
  void dismiss_alert(int) override {}

 private:
  void compose_alert_answered() override { ++compose_answers; }
};

class AppControllerTest : public ::testing::Test {
 protected:
  AppControllerTest() : controller(views, settings()) {
    // Start-up answers are kept as "tag:button" strings so each table row can compare them
    // directly.
    controller.on_startup_alert = [this](int tag, int button) {
      startup_answers.push_back(std::to_string(tag) + ":" + std::to_string(button));
    };
  }
  static WebUiSettings settings() {
    WebUiSettings s;
    s.ui_address = "http://127.0.0.1:1/page";
    s.version = "1.0";
    return s;
  }
  int page_loads() const {
    int loads = 0;
    // rfind at position 0 matches only the calls that begin with "load ".
    for (const std::string& call : views.calls) loads += call.rfind("load ", 0) == 0;
    return loads;
  }

  platform::RecordingWebViews views;
  BareController controller;
  std::vector<std::string> startup_answers;
};

TEST_F(AppControllerTest, EachAlertIsAnsweredWhereItsTagBelongs) {
  // show_ui loads the page once, giving a baseline of one load.
  controller.show_ui("", false);
  ASSERT_EQ(page_loads(), 1);
  struct Case {
    int tag, button;
    int page_loads;       // after the answer
    const char* startup;  // what start-up was told, "" for nothing
    int compose_answers;
  };
  // The rows run in order on one controller, so page loads and compose answers are running totals:
  // the "Yes" row raises loads to 2, and every later row keeps 2.
  const Case cases[] = {
      {kUiErrorAlertTag, 0, 1, "", 0},  // "No": nothing
      {kUiErrorAlertTag, 1, 2, "", 0},  // "Yes": the page again
      {kNoInternetAlertTag, 0, 2, "56:0", 0},
      {kStartAlertTag, 0, 2, "17:0", 0},
      {kHardwareAlertTag, 0, 2, "18:0", 0},
      {platform::kStillLookingAlertTag, 1, 2, "12:1", 0},
      {platform::kCoreAlertTag, 0, 2, "", 0},
      {0, 0, 2, "", 0},  // the gyro warning and the share results: nothing to do
      {kComposeScreenAlertTag, 0, 2, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    // Cleared for each row, so a row sees only its own start-up answer.
    startup_answers.clear();
    controller.answer_alert(c.tag, c.button);
    EXPECT_EQ(page_loads(), c.page_loads);
    EXPECT_EQ(startup_answers,
              *c.startup ? std::vector<std::string>{c.startup} : std::vector<std::string>{});
    EXPECT_EQ(controller.compose_answers, c.compose_answers);
  }
}

TEST_F(AppControllerTest, LinksFromTheSystemAndFromANotificationAreToldApartAndWait) {
  platform::RecordingAnalyticsSink analytics;
  controller.open_link("realmscope://placed_world/7", false);
  controller.open_link("realmscope://world/8/open", true);
  const std::vector<platform::AnalyticsHit> hits = analytics.hits();
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0], (platform::AnalyticsHit{"event",
                                             {{"category", "onURI"},
                                              {"action", "Internal uri"},
                                              {"label", "realmscope://placed_world/7"}}}));
  // The second link came from a notification, so its action is "External uri".
  EXPECT_EQ(hits[1].fields.at("action"), "External uri");
  // Neither the core nor a page is there yet: the newer link waits.
  ASSERT_TRUE(controller.web_ui().links().pending());
  // The pending link is the later one; its id "8" comes from its path.
  EXPECT_EQ(controller.web_ui().links().pending()->id, "8");
}

}  // namespace
}  // namespace shell
