#include "app/shell/placement_question.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/core/tervala.h"
#include "app/core/testing/service_test_bed.h"
#include "app/core/testing/tervala_fakes.h"
#include "app/net/testing/main_loop.h"
#include "app/shell/link_router.h"
#include "app/world/testing/world_fixtures.h"
#include "platform/testing/recording_shell.h"
#include "sdk/core/testing/temp_directory.h"

namespace {

using shell::PlacementStanding;

bool same(const platform::Alert& a, const platform::Alert& b) {
  return a.tag == b.tag && a.title == b.title && a.message == b.message &&
         a.cancel_button == b.cancel_button && a.other_buttons == b.other_buttons;
}

// The link's and the close's questions, asked while a real upload waits for the loopback
// service's answer, each give way to the true one when the answer comes: stored, the placed
// world's id and only the way on; refused, the question of a placement never sent. An answer
// that changes nothing they say (the first of two questions up) leaves them as they are.
TEST(PlacementQuestionTest, AQuestionUpFollowsTheUploadsAnswer) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    PlacementStanding after;
  };
  const Case cases[] = {
      {"stored", 200, R"({"result":[{"id":"p7"}]})", PlacementStanding::kStored},
      {"refused", 500, "no", PlacementStanding::kNotSent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_testing::ServiceTestBed bed;
    network::testing::LoopbackServer::Reply held;
    held.status = c.status;
    held.body = c.body;
    held.content_type = "application/json";
    held.held = true;
    bed.server.script("/api/placedworlds/", held);
    platform::RecordingShell shell;
    Tervala app(&shell, world_testing::resource_dir(), bed.documents.path(), 1.0);
    const auto [shot, map_path] = core_testing::hold_placement_of_w1(app, bed.documents.path());
    EXPECT_EQ(shell::placement_standing(&app), PlacementStanding::kNotSent);

    shell::PlacementQuestion link(shell, &shell::link_question);
    shell::PlacementQuestion quit(shell, &shell::quit_question);
    int answers = 0;
    app.on_placement_answered = [&] {
      ++answers;
      link.follow(&app);
      quit.follow(&app);
    };
    app.upload_placed_world("My place", "", "1,0,0,0,0,0,0,1,0", map_path, "w1", shot, "", "",
                            "key1");
    ASSERT_TRUE(
        network::testing::run_main_loop_until([&] { return app.awaits_reply_to_whole_upload(); }));
    EXPECT_EQ(shell::placement_standing(&app), PlacementStanding::kAwaitingAnswer);
    link.ask(&app);
    quit.ask(&app);
    link.ask(&app);  // already up: not again
    ASSERT_EQ(shell.alerts.size(), 2u);
    EXPECT_TRUE(same(shell.alerts[0], shell::throw_away_placement_alert(true)));
    EXPECT_NE(shell.alerts[1].message.find("has not answered yet"), std::string::npos);

    // The held reply is let go once the service has the request.
    ASSERT_TRUE(network::testing::run_main_loop_until(
        [&] { return bed.count("/api/placedworlds/") == 1; }));
    bed.server.release_stalls();
    ASSERT_TRUE(network::testing::run_main_loop_until([&] { return answers > 0; }));
    network::testing::run_main_loop_for(0.05);
    EXPECT_EQ(answers, 1);
    ASSERT_EQ(shell.alerts.size(), 4u) << testing::PrintToString(shell.calls);
    const std::string id = c.after == PlacementStanding::kStored ? "p7" : "";
    EXPECT_TRUE(same(shell.alerts[2], shell::link_question(c.after, id)));
    EXPECT_TRUE(same(shell.alerts[3], shell::quit_question(c.after, id)));
    // Each went before its true one came.
    const auto dismissed = [&](int tag) {
      const platform::RecordingShell::Call call{"dismiss_alert", {std::to_string(tag)}};
      return std::count(shell.calls.begin(), shell.calls.end(), call);
    };
    EXPECT_EQ(dismissed(shell::kThrowAwayPlacementAlertTag), 1);
    EXPECT_EQ(dismissed(shell::kQuitWithPlacementAlertTag), 1);
    if (c.after == PlacementStanding::kStored) {
      EXPECT_EQ(shell.alerts[2].title, "Placement saved");
      EXPECT_NE(shell.alerts[2].message.find("placed world p7"), std::string::npos);
      EXPECT_EQ(shell.alerts[2].other_buttons, std::vector<std::string>{"Open link"});
      EXPECT_EQ(shell.alerts[3].other_buttons, std::vector<std::string>{"Quit"});
      EXPECT_FALSE(app.placement_pending());
    } else {
      EXPECT_TRUE(same(shell.alerts[2], shell::throw_away_placement_alert(false)));
      EXPECT_TRUE(app.placement_pending());
    }
    // What each said when answered.
    EXPECT_EQ(link.answered(), c.after);
    EXPECT_EQ(quit.answered(), c.after);
    EXPECT_FALSE(link.open());
    // Answered, a question follows no more.
    app.on_placement_answered();
    EXPECT_EQ(shell.alerts.size(), 4u);
  }
}

// A placement thrown away while both questions are up (the link's "Throw away" over the close's
// question): what is left up no longer offers to throw it away, only the way on.
TEST(PlacementQuestionTest, AQuestionUpFollowsAThrowAway) {
  util::testing::TempDirectory documents;
  platform::RecordingShell shell;
  Tervala app(&shell, world_testing::resource_dir(), documents.path(), 1.0);
  const auto [shot, map_path] = core_testing::hold_placement_of_w1(app, documents.path());
  shell::PlacementQuestion link(shell, &shell::link_question);
  shell::PlacementQuestion quit(shell, &shell::quit_question);
  app.on_placement_answered = [&] {
    link.follow(&app);
    quit.follow(&app);
  };
  quit.ask(&app);
  link.ask(&app);
  ASSERT_EQ(shell.alerts.size(), 2u);
  EXPECT_EQ(link.answered(), PlacementStanding::kNotSent);  // "Throw away"
  app.discard_placement();
  EXPECT_EQ(shell::placement_standing(&app), PlacementStanding::kGone);
  ASSERT_EQ(shell.alerts.size(), 3u) << testing::PrintToString(shell.calls);
  const platform::Alert& now = shell.alerts[2];
  EXPECT_TRUE(same(now, shell::quit_question(PlacementStanding::kGone, "")));
  EXPECT_EQ(now.title, "Placement thrown away");
  EXPECT_EQ(now.message, "The placement was thrown away: nothing is lost by quitting.");
  EXPECT_EQ(now.cancel_button, "Stay");
  EXPECT_EQ(quit.answered(), PlacementStanding::kGone);
  const platform::Alert open = shell::link_question(PlacementStanding::kGone, "");
  EXPECT_EQ(open.message,
            "The placement was thrown away, so nothing is left to throw away. Open the link?");
  EXPECT_EQ(open.other_buttons, std::vector<std::string>{"Open link"});
}

}  // namespace
