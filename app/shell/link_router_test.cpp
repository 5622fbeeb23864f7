#include "app/shell/link_router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/tervala.h"
#include "app/core/tervala_command_handler.h"
#include "app/shell/testing/recording_web_ui_delegate.h"
#include "app/world/testing/world_fixtures.h"
#include "platform/testing/recording_shell.h"
#include "platform/testing/recording_web_views.h"
#include "sdk/core/testing/temp_directory.h"

namespace {

using Strings = std::vector<std::string>;

// Takes the links whose action is "open", as the core does.
class OpeningHandler : public TervalaCommandHandler {
 public:
  Strings taken;
  bool handle_uri_command(Tervala&, const URICommand& command) override {
    if (command.id == "bad") throw std::invalid_argument("bad id");
    if (command.action != "open") return false;
    std::string line = command.path();
    for (const auto& [key, value] : command.parameters) line += " " + key + "=" + value;
    taken.push_back(line);
    return true;
  }
  void handle_ui_command(Tervala&, const std::string&, const std::string&) override {}
};

class LinkRouterTest : public ::testing::Test {
 protected:
  LinkRouterTest()
      : core(&shell, world_testing::resource_dir(), documents.path(), 2.0),
        web_ui(views, "https://ui.example/", "1", ""),
        router(web_ui) {
    core.set_command_handler(&handler);
  }

  util::testing::TempDirectory documents;
  platform::RecordingShell shell;
  OpeningHandler handler;
  Tervala core;
  platform::RecordingWebViews views;
  shell::UserInterfaceWebView web_ui;
  shell::LinkRouter router;
};

TEST_F(LinkRouterTest, TheCoreTakesOpenLinksAndThePageGetsTheRest) {
  router.set_core(&core);
  web_ui.restore_ui(false, "");
  ASSERT_TRUE(views.navigate(web_ui.ui_base_url()));
  views.finish_load();
  router.on_uri("realmscope://world/77/open?image=abc&x=1");
  EXPECT_EQ(handler.taken, Strings{"world/77/open image=abc x=1"});
  router.on_uri("realmscope://placed_world/1234");
  EXPECT_EQ(views.scripts, Strings{"qb.api.onURIReceived('placed_world','1234','view');"});
  EXPECT_FALSE(router.pending());

  // Malformed links are ignored.
  router.on_uri("realmscope://placed_world");
  router.on_uri("https://placed_world/1/open");
  EXPECT_EQ(handler.taken.size(), 1u);
  EXPECT_EQ(views.scripts.size(), 1u);
  EXPECT_FALSE(router.pending());
}

TEST_F(LinkRouterTest, ALinkNobodyTakesWaitsForTheFirstFrameOrThePage) {
  // At launch: the core exists but is not initialised, and no page is shown.
  router.on_uri("realmscope://placed_world/1/open");
  router.on_uri("realmscope://placed_world/2/open");  // replaces the first
  ASSERT_TRUE(router.pending());
  EXPECT_EQ(router.pending()->id, "2");

  router.set_core(&core);
  router.offer_pending_to_core();
  EXPECT_EQ(handler.taken, Strings{"placed_world/2/open"});
  EXPECT_FALSE(router.pending());

  // A link the core does not take, while no page exists, waits for the next page load.
  router.on_uri("realmscope://world/5");
  router.offer_pending_to_core();
  ASSERT_TRUE(router.pending());
  web_ui.restore_ui(false, "");
  router.deliver_pending_to_page();
  EXPECT_EQ(views.scripts, Strings{"qb.api.onURIReceived('world','5','view');"});
  EXPECT_FALSE(router.pending());
  router.deliver_pending_to_page();
  EXPECT_EQ(views.scripts.size(), 1u);
}

TEST_F(LinkRouterTest, ALinkTheCoreRefusesIsDroppedWithAMessage) {
  router.on_uri("realmscope://world/bad/open");  // no core yet: waits
  router.set_core(&core);
  testing::internal::CaptureStderr();
  router.offer_pending_to_core();
  router.on_uri("realmscope://world/bad");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Link refused: bad id\nLink refused: bad id\n");
  EXPECT_FALSE(router.pending());
  EXPECT_TRUE(views.scripts.empty());
}

TEST_F(LinkRouterTest, ALinkArrivingWhileThePageLoadsReachesItWhenTheLoadEnds) {
  router.set_core(&core);
  shell_testing::RecordingWebUiDelegate delegate;
  delegate.forward_page_loaded = [this] { router.deliver_pending_to_page(); };
  web_ui.set_delegate(&delegate);
  web_ui.restore_ui(false, "");
  router.on_uri("realmscope://world/9/view?x=1");
  EXPECT_TRUE(views.scripts.empty());
  ASSERT_TRUE(views.navigate(web_ui.ui_base_url()));
  views.finish_load();
  EXPECT_EQ(views.scripts, Strings{"qb.api.onURIReceived('world','9','view');"});
  EXPECT_FALSE(router.pending());
}

// While the page holds a placement not yet saved, a link that would open a creation first asks
// the user: "Keep editing" drops it and keeps the placement, "Throw away" deletes the
// placement's pictures, tells the page and follows the link; links that open nothing pass, and
// once nothing is pending no link asks.
TEST_F(LinkRouterTest, ALinkThatWouldEndAnUnsavedPlacementWaitsForTheUsersWord) {
  router.set_core(&core);
  web_ui.restore_ui(false, "");
  ASSERT_TRUE(views.navigate(web_ui.ui_base_url()));
  views.finish_load();
  int asked = 0;
  router.set_ask([&] { ++asked; });
  const std::string shot = documents.path() + "/temp/screenshot0_with_content.jpg";
  util::testing::write_text_file(shot, "JPEG");
  core.offer_screenshots({shot});
  core.hold_placement("w1", {shot});

  router.on_uri("realmscope://world/w7/open");
  router.on_uri("realmscope://world/w8/open");   // while asked: replaces the link asked about
  router.on_uri("realmscope://placed_world/5");  // opens nothing: the page gets it
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(handler.taken.empty());
  ASSERT_TRUE(router.held());
  EXPECT_EQ(router.held()->id, "w8");
  EXPECT_EQ(views.scripts, Strings{"qb.api.onURIReceived('placed_world','5','view');"});

  router.answer_throw_away(false);  // "Keep editing"
  EXPECT_FALSE(router.held());
  EXPECT_TRUE(handler.taken.empty());
  EXPECT_TRUE(core.placement_pending());
  EXPECT_TRUE(std::filesystem::exists(shot));

  router.on_uri("realmscope://world/w9/open");
  EXPECT_EQ(asked, 2);
  router.answer_throw_away(true);  // "Throw away"
  EXPECT_EQ(handler.taken, Strings{"world/w9/open"});
  EXPECT_FALSE(core.placement_pending());
  EXPECT_FALSE(std::filesystem::exists(shot));
  const platform::RecordingShell::Call told{"evaluate_javascript",
                                            {"qb.api.onAppEvent('placement_discarded', "
                                             "{\"answer_awaited\":false,\"stored\":\"no\"});"}};
  EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), told), 1);

  // A late answer finds no link; nothing pending, links pass at once.
  router.answer_throw_away(true);
  router.on_uri("realmscope://world/w10/open");
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(handler.taken, (Strings{"world/w9/open", "world/w10/open"}));

  // Asked only whether to open the link (the service stored the placement meanwhile): the link
  // is followed and nothing is thrown away.
  core.hold_placement("w1", {});
  router.on_uri("realmscope://world/w11/open");
  EXPECT_EQ(asked, 3);
  router.answer_throw_away(true, false);
  EXPECT_EQ(handler.taken.back(), "world/w11/open");
  EXPECT_TRUE(core.placement_pending());
  EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), told), 1);

  // The placement ends while the question is up (here thrown away on the page): a later link
  // still waits for the answer, replacing the one asked about, and is followed on it.
  router.on_uri("realmscope://world/w12/open");
  EXPECT_EQ(asked, 4);
  core.discard_placement();
  router.on_uri("realmscope://world/w13/open");
  EXPECT_EQ(asked, 4);
  EXPECT_EQ(handler.taken.back(), "world/w11/open");
  router.answer_throw_away(true, false);
  EXPECT_EQ(handler.taken.back(), "world/w13/open");
}

}  // namespace
