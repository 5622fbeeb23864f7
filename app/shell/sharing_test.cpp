/*
 * Tests Sharing against recording fakes of the shell, the sharing services and the analytics sink.
 * Each test sets the fakes' switches and calls share(). It then plays the platform's part by
 * running the completions the fake kept, and checks the recorded service calls, alerts and
 * analytics hits. ComposeScreenTest turns off the composer and native dialog so Facebook shares
 * reach the app's compose screen, whose login and post steps are answered the same way. Separate
 * tests call share_link and load_share_image directly.
 */
#include "app/shell/sharing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/recording_analytics_sink.h"
#include "platform/testing/recording_sharing_services.h"
#include "platform/testing/recording_shell.h"
#include "sdk/core/file_util.h"
#include "sdk/core/testing/temp_directory.h"

namespace {

using platform::AnalyticsHit;
using platform::ShareError;
using shell::Sharing;
using Strings = std::vector<std::string>;

// This address has no trailing slash, so share_link adds one before a path.
constexpr const char* kSite = "https://site.test";

// Runs a kept completion once; it may keep a new one in the same slot while it runs.
template <typename Slot, typename... Args>
void answer(Slot& slot, Args... args) {
  // The completion is moved out and its slot cleared before the call. That lets the completion
  // store its successor, such as a post completion after a login, without destroying the function
  // that is running.
  Slot done = std::move(slot);
  slot = nullptr;
  done(args...);
}

// The hit expected for a recorded share. The network name is the activity type, or "Facebook" for
// the compose screen.
AnalyticsHit social(const std::string& network) {
  return {"social", {{"network", network}, {"action", "share"}}};
}

class SharingTest : public ::testing::Test {
 protected:
  SharingTest() {
    // Seven bytes that pass the signature check, so tests can recognise the loaded image by its
    // size of 7.
    const std::vector<unsigned char> jpeg{0xff, 0xd8, 0xff, 0xe0, 1, 2, 3};
    util::write_bytes(screenshot, jpeg);
  }

  std::vector<AnalyticsHit> hits() { return analytics.hits(); }

  // Declaration order matters: dir must exist before screenshot is built from its path, and shell
  // and services before sharing, which keeps references to them.
  util::testing::TempDirectory dir;
  std::string screenshot = dir.path() + "/shot.jpg";
  platform::RecordingAnalyticsSink analytics;
  platform::RecordingShell shell;
  platform::RecordingSharingServices services;
  Sharing sharing{shell, services, kSite, true};
};

TEST_F(SharingTest, ActivitySheetOffersTextLinkAndImageAfterSavingIt) {
  services.activity_sheet = true;
  sharing.share("placed_world/42", screenshot, "Check out this placed Blockterra world");
  // The photo album save comes before the sheet is presented.
  EXPECT_EQ(services.calls, (Strings{"photo_album " + screenshot, "activity_sheet"}));
  EXPECT_EQ(services.sheet_text, "Check out this placed Blockterra world");
  EXPECT_EQ(services.sheet_link, "https://site.test/placed_world/42");
  ASSERT_TRUE(services.sheet_image);
  EXPECT_EQ(services.sheet_image->bytes.size(), 7u);
  EXPECT_EQ(sharing.last_share_uri(), "placed_world/42");
  EXPECT_EQ(sharing.last_share_screenshot(), screenshot);

  // An activity that did not complete records nothing; the completed one records its activity
  // type.
  services.activity_done(false, "post_to_twitter");
  EXPECT_TRUE(hits().empty());
  services.activity_done(true, "post_to_twitter");
  EXPECT_EQ(hits(), (std::vector<AnalyticsHit>{social("post_to_twitter")}));
}

TEST_F(SharingTest, ActionSheetTwitterWithoutLinkPathSharesTheDefaultText) {
  // With an empty link path, share's text is dropped, the link is the bare site and the default
  // text is used. Without a screenshot there is no image.
  sharing.share("", "", "ignored");
  EXPECT_EQ(services.calls, (Strings{"action_sheet Share to..."}));
  EXPECT_EQ(services.action_buttons, (Strings{"Facebook", "Twitter", "Cancel"}));
  answer(services.action_done, 1);
  EXPECT_EQ(services.calls.back(), "composer social twitter");
  EXPECT_EQ(services.composer_content.initial_text, "Just placed a Blockterra world in reality!");
  EXPECT_EQ(services.composer_content.link, kSite);
  EXPECT_FALSE(services.composer_content.image);
  services.composer_done(true);
  EXPECT_EQ(hits(), (std::vector<AnalyticsHit>{social("post_to_twitter")}));

  // Without the network's composer the older tweet composer takes it, with the image.
  services.social_composer = false;
  // With a link path the action-sheet text is empty, and the screenshot is loaded again for the
  // composer.
  sharing.share("world/7", screenshot, "t");
  answer(services.action_done, 1);
  EXPECT_EQ(services.calls.back(), "composer tweet twitter");
  EXPECT_EQ(services.composer_content.initial_text, "");
  EXPECT_EQ(services.composer_content.link, "https://site.test/world/7");
  EXPECT_TRUE(services.composer_content.image);
}

TEST_F(SharingTest, OnlyAChosenNetworkSavesTheScreenshotAndCancelSharesNothing) {
  const struct {
    int button;
    Strings calls;
  } cases[] = {
      {0, {"action_sheet Share to...", "photo_album " + screenshot, "composer social facebook"}},
      {1, {"action_sheet Share to...", "photo_album " + screenshot, "composer social twitter"}},
      {2, {"action_sheet Share to..."}},  // Cancel
  };
  // One Sharing serves all cases, and the calls are cleared each round so each expectation sees
  // only that share. Cancel (index 2) neither saves the screenshot nor presents anything.
  for (const auto& c : cases) {
    services.calls.clear();
    sharing.share("placed_world/1", screenshot, "t");
    answer(services.action_done, c.button);
    EXPECT_EQ(services.calls, c.calls) << "button " << c.button;
  }
}

// The fake's composer takes links by default, so only the link is set.
TEST_F(SharingTest, FacebookComposerGetsTheTextOnlyWhenItRefusesTheLink) {
  sharing.share("", "", "t");
  answer(services.action_done, 0);
  EXPECT_EQ(services.calls.back(), "composer social facebook");
  EXPECT_EQ(services.composer_content.link, kSite);
  EXPECT_FALSE(services.composer_content.initial_text);

  services.takes_links = false;
  sharing.share("", "", "t");
  answer(services.action_done, 0);
  EXPECT_FALSE(services.composer_content.link);
  EXPECT_EQ(services.composer_content.initial_text, "Just placed a Blockterra world in reality!");
  services.composer_done(false);
  EXPECT_TRUE(hits().empty());
}

TEST_F(SharingTest, NativeDialogResultsAlertExceptForCancel) {
  services.social_composer = false;
  services.native_dialog = true;
  struct Case {
    bool success;
    std::optional<ShareError> error;
    Strings alert_messages;
    size_t hit_count;
  };
  // The first code equals kDialogCancelledCode, so it shows no alert. An unsuccessful result
  // without an error neither alerts nor records; only the successful case records a hit.
  const Case cases[] = {
      {false, ShareError{"kit", 7, "cancelled"}, {}, 0},
      {false, ShareError{"kit", 3, "broken"}, {"error: domain = kit, code = 3"}, 0},
      {false, std::nullopt, {}, 0},
      {true, std::nullopt, {}, 1},
  };
  for (const Case& c : cases) {
    shell.alerts.clear();
    sharing.share("", "", "t");
    answer(services.action_done, 0);
    EXPECT_EQ(services.calls.back(), "native_dialog");
    services.dialog_done(c.success, c.error);
    Strings messages;
    for (const auto& alert : shell.alerts) {
      EXPECT_EQ(alert.title, "Result");
      EXPECT_EQ(alert.other_buttons, (Strings{"OK!"}));
      messages.push_back(alert.message);
    }
    EXPECT_EQ(messages, c.alert_messages);
    // hits() accumulates across cases, so the count reaches 1 only in the last case.
    EXPECT_EQ(hits().size(), c.hit_count);
  }
  // The recorded name is the fake's activity type for Facebook.
  EXPECT_EQ(hits().back(), social("post_to_facebook"));
}

TEST_F(SharingTest, CompletionsAfterTheSharingIsGoneAreDropped) {
  auto gone = std::make_unique<Sharing>(shell, services, kSite, true);
  gone->share("", "", "t");
  gone.reset();
  // The Sharing was destroyed before the action sheet was answered, so the completion's weak
  // pointer fails to lock and no composer is presented.
  answer(services.action_done, 0);
  EXPECT_EQ(services.calls, (Strings{"action_sheet Share to..."}));
}

class ComposeScreenTest : public SharingTest {
 protected:
  // With both off, share_on_facebook falls through to the compose screen.
  ComposeScreenTest() {
    services.social_composer = false;
    services.native_dialog = false;
  }
  // Answers the action sheet with Facebook and clears the calls, so tests see only the compose
  // screen's own calls.
  shell::FacebookShareViewController& open(const std::string& screenshot_path) {
    sharing.share("", screenshot_path, "t");
    answer(services.action_done, 0);
    services.calls.clear();
    EXPECT_NE(sharing.compose_screen(), nullptr);
    return *sharing.compose_screen();
  }
};

// With a screenshot, Post first asks for publish_actions and, after login, posts the photo. The
// graph picture is the 7 screenshot bytes.
TEST_F(ComposeScreenTest, PostWithImageAsksPublishActionsAndPostsThePhoto) {
  auto& screen = open(screenshot);
  EXPECT_EQ(screen.interface_file(), "FacebookShareViewController_iPhone");
  EXPECT_TRUE(screen.comment_is_placeholder());
  EXPECT_TRUE(screen.comment_grey());
  screen.post_button_action();
  EXPECT_EQ(services.calls,
            (Strings{"close_login", "open_login publish publish_actions everyone"}));
  answer(services.login_done, std::optional<ShareError>());
  EXPECT_EQ(services.calls.back(), "graph POST me/photos");
  // The comment was left at the placeholder: the share's own text goes.
  EXPECT_EQ(services.graph_params.at("message"), "Just placed a Blockterra world in reality!");
  EXPECT_EQ(services.graph_params.at("link"), kSite);
  EXPECT_EQ(services.graph_params.at("picture").size(), 7u);
  answer(services.graph_done, std::optional<ShareError>());
  ASSERT_EQ(shell.alerts.size(), 1u);
  EXPECT_EQ(shell.alerts[0].title, "Result");
  EXPECT_EQ(shell.alerts[0].message, "Posted successfully.");
  EXPECT_EQ(shell.alerts[0].tag, shell::kComposeScreenAlertTag);
  // The compose screen records its share under "Facebook" and is no longer presented after
  // success.
  EXPECT_EQ(hits(), (std::vector<AnalyticsHit>{social("Facebook")}));
  EXPECT_EQ(sharing.compose_screen(), nullptr);
}

// An open session that already holds publish_stream skips the login. Without a screenshot, the
// post goes to the feed with the typed comment.
TEST_F(ComposeScreenTest, PostWithoutImageUsesTheOpenLoginAndTheFeedWithTheComment) {
  services.open = true;
  services.granted_permissions = {"publish_stream"};
  auto& screen = open("");
  screen.text_view_did_begin_editing();
  EXPECT_EQ(screen.comment(), "");
  EXPECT_FALSE(screen.comment_grey());
  screen.set_comment_text("Look at this");
  screen.post_button_action();
  EXPECT_FALSE(screen.editing());
  EXPECT_EQ(services.calls, (Strings{"graph POST me/feed"}));
  EXPECT_EQ(services.graph_params.at("message"), "Look at this");
  EXPECT_EQ(services.graph_params.count("picture"), 0u);
}

// Ending editing with an empty comment brings back the message text; Cancel ends the presentation.
TEST_F(ComposeScreenTest, EmptiedCommentGoesBackToThePlaceholder) {
  auto& screen = open("");
  screen.text_view_did_begin_editing();
  screen.touches_began_outside();
  EXPECT_FALSE(screen.editing());
  // "message" is set by now, so the comment shows it.
  EXPECT_EQ(screen.comment(), "Just placed a Blockterra world in reality!");
  screen.cancel_button_action();
  EXPECT_EQ(sharing.compose_screen(), nullptr);
}

TEST_F(ComposeScreenTest, LoginAndPostErrors) {
  struct Case {
    bool at_login;
    int code;
    Strings calls_after;  // the services' calls once the error is in
    std::string alert;    // "" for none
    bool still_presented;
  };
  // Each case opens a new screen and answers either the login or the post with an error of the
  // given code. It expects the service calls that follow, the alert if any, and whether the screen
  // is still presented. Per the table, one post code retries the login with publish_stream and
  // keeps the screen, while the others clear the token silently or alert.
  const Case cases[] = {
      {true, 2, {"close_login clear_token"}, "", false},
      {true, 5, {"close_login clear_token"}, "", false},
      {true, 7, {"close_login clear_token"}, "", false},
      {true, 9, {}, "Problem connecting with Facebook: desc", true},
      {false,
       5,
       {"close_login clear_token", "close_login", "open_login publish publish_stream everyone"},
       "",
       true},
      {false, 2, {"close_login clear_token"}, "", false},
      {false, 7, {"close_login clear_token"}, "", false},
      {false, 4, {}, "error: domain = kit, code = 4", false},
  };
  for (const Case& c : cases) {
    // Labels failures with the code and the stage, since all cases share one loop.
    SCOPED_TRACE(std::to_string(c.code) + (c.at_login ? " at login" : " at post"));
    shell.alerts.clear();
    open("").post_button_action();
    const ShareError error{"kit", c.code, "desc"};
    if (c.at_login) {
      // Calls are cleared just before the failing answer, so calls_after holds only the reaction
      // to it.
      services.calls.clear();
      answer(services.login_done, std::optional<ShareError>(error));
    } else {
      answer(services.login_done, std::optional<ShareError>());
      services.calls.clear();
      answer(services.graph_done, std::optional<ShareError>(error));
    }
    EXPECT_EQ(services.calls, c.calls_after);
    if (c.alert.empty()) {
      EXPECT_TRUE(shell.alerts.empty());
    } else {
      ASSERT_EQ(shell.alerts.size(), 1u);
      EXPECT_EQ(shell.alerts[0].message, c.alert);
    }
    EXPECT_EQ(sharing.compose_screen() != nullptr, c.still_presented);
    // No case posts anything, so nothing is ever recorded.
    EXPECT_TRUE(hits().empty());
  }
}

// A login that could not be made posted nothing: its alert's answer leaves the screen with the
// typed comment, and the next Post sends it.
TEST_F(ComposeScreenTest, AFailedLoginKeepsTheScreenWithItsCommentForAnotherPost) {
  auto& screen = open("");
  screen.text_view_did_begin_editing();
  screen.set_comment_text("Look at this");
  screen.post_button_action();
  answer(services.login_done, std::optional<ShareError>(ShareError{"kit", 9, "desc"}));
  ASSERT_EQ(shell.alerts.size(), 1u);
  EXPECT_EQ(shell.alerts[0].title, "Error");
  EXPECT_EQ(shell.alerts[0].tag, shell::kComposeScreenAlertTag);
  // Dismissing the login error's alert keeps the same screen presented with the typed comment.
  sharing.on_compose_alert_dismissed();
  ASSERT_EQ(sharing.compose_screen(), &screen);
  EXPECT_EQ(screen.comment(), "Look at this");
  EXPECT_FALSE(screen.comment_grey());

  // The second Post sends the kept comment; a code 4 graph error then alerts as in the error
  // table.
  screen.post_button_action();
  answer(services.login_done, std::optional<ShareError>());
  EXPECT_EQ(services.graph_params.at("message"), "Look at this");
  answer(services.graph_done, std::optional<ShareError>(ShareError{"kit", 4, "desc"}));
  // A post that failed ends the screen with its alert, as before.
  ASSERT_EQ(shell.alerts.size(), 2u);
  sharing.on_compose_alert_dismissed();
  EXPECT_EQ(sharing.compose_screen(), nullptr);
}

// Post waits for its answer: pressed again meanwhile it sends nothing more. A failed post the
// platform says may go through on another try keeps the screen with its comment.
TEST_F(ComposeScreenTest, PostWaitsForItsAnswerAndAnUnpostedShareKeepsTheComment) {
  auto& screen = open("");
  screen.text_view_did_begin_editing();
  screen.set_comment_text("Look at this");
  // posting() stays true from the first Post until the graph answer. A press meanwhile adds no
  // calls, whether during the login or during the post.
  EXPECT_FALSE(screen.posting());
  screen.post_button_action();
  EXPECT_TRUE(screen.posting());
  screen.post_button_action();
  EXPECT_EQ(services.calls, (Strings{"close_login", "open_login publish publish_stream everyone"}));
  services.calls.clear();
  answer(services.login_done, std::optional<ShareError>());
  screen.post_button_action();
  EXPECT_EQ(services.calls, (Strings{"graph POST me/feed"}));
  EXPECT_TRUE(screen.posting());

  // The fake's unposted message marks this failure as one that may go through on retry: the alert
  // shows that message and the screen keeps the comment.
  services.unposted = "The browser could not be started.";
  answer(services.graph_done, std::optional<ShareError>(ShareError{"desktop", 1, "d"}));
  EXPECT_FALSE(screen.posting());
  ASSERT_EQ(shell.alerts.size(), 1u);
  EXPECT_EQ(shell.alerts[0].title, "Result");
  EXPECT_EQ(shell.alerts[0].message, "The browser could not be started.");
  EXPECT_EQ(shell.alerts[0].tag, shell::kComposeScreenAlertTag);
  sharing.on_compose_alert_dismissed();
  ASSERT_EQ(sharing.compose_screen(), &screen);
  EXPECT_EQ(screen.comment(), "Look at this");
  EXPECT_TRUE(hits().empty());

  services.calls.clear();
  // The session is now open with publish_stream, so the retry posts straight to the feed and only
  // then records a hit.
  services.open = true;
  services.granted_permissions = {"publish_stream"};
  screen.post_button_action();
  EXPECT_EQ(services.calls, (Strings{"graph POST me/feed"}));
  answer(services.graph_done, std::optional<ShareError>());
  EXPECT_EQ(shell.alerts.back().message, "Posted successfully.");
  EXPECT_EQ(hits(), (std::vector<AnalyticsHit>{social("Facebook")}));
}

TEST(ShareLinkTest, JoinsSiteAndPathKeepingThePathOneValue) {
  struct Case {
    const char* site;
    const char* path;
    const char* link;
  };
  // The last case keeps '/' but encodes the question mark, equals sign, hash, space, at sign and
  // double quote, for example the space as %20.
  const Case cases[] = {
      {"https://s.test", "", "https://s.test"},
      {"https://s.test", "placed_world/42", "https://s.test/placed_world/42"},
      {"https://s.test/", "placed_world/42", "https://s.test/placed_world/42"},
      {"https://s.test/", "/world/1", "https://s.test/world/1"},
      {"https://s.test", "/world/1", "https://s.test/world/1"},
      {"https://s.test", "w/1?x=1#f @\"", "https://s.test/w/1%3Fx%3D1%23f%20%40%22"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::share_link(c.site, c.path), c.link) << c.path;
  }
}

// Each rejection comes from a different check. The empty path and the directory and missing file
// fail the regular-file test, the text file fails the signature, and the huge file fails the size
// check before any read.
TEST(LoadShareImageTest, TakesOnlyReadableImagesOfBoundedSize) {
  util::testing::TempDirectory dir;
  const std::string png = dir.path() + "/a.png";
  const std::string text = dir.path() + "/a.txt";
  const std::string huge = dir.path() + "/huge.jpg";
  // The trailing byte shows that data after the signature is accepted.
  util::write_bytes(png, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0});
  util::write_bytes(text, {'h', 'i'});
  util::write_bytes(huge, {0xff, 0xd8, 0xff});
  // Pads the file to one byte over the limit of 32 MiB, so file_size rejects it without reading
  // it.
  std::filesystem::resize_file(huge, shell::kMaxShareImageBytes + 1);
  EXPECT_TRUE(shell::load_share_image(png));
  EXPECT_FALSE(shell::load_share_image(""));
  EXPECT_FALSE(shell::load_share_image(text));
  EXPECT_FALSE(shell::load_share_image(huge));
  EXPECT_FALSE(shell::load_share_image(dir.path()));
  EXPECT_FALSE(shell::load_share_image(dir.path() + "/missing.jpg"));
}

}  // namespace
