/*
 * Drives Bars against a recording shell and a core with a fake session, checking what the page was
 * asked to run and what reached the core. Each test builds the bars on a 320 x 480 root and acts
 * on them. It then compares the scripts gathered by scripts() and the entries in session_log
 * against exact expected lists. Setting page.page_view_exists to false, or the core to null, shows
 * which presses fall back to the core and which are dropped.
 */
#include "app/core/testing/service_test_bed.h"
#include "app/shell/bars.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/core/tervala.h"
#include "app/core/testing/tervala_fakes.h"
#include "app/world/testing/world_fixtures.h"
#include "platform/testing/recording_shell.h"
#include "sdk/core/testing/temp_directory.h"

namespace {

using shell::Bars;
using shell::TitleBar;
using Strings = std::vector<std::string>;

class BarsTest : public ::testing::Test {
 protected:
  BarsTest() {
    // The core gets a session factory so that each session is a FakeSession writing into
    // session_log; new_session makes one before the bars are given the core.
    service_testing::point_service_at_closed_port();
    core = std::make_unique<Tervala>(&page, world_testing::resource_dir(), documents.path(), 1.0);
    core->set_session_factory(
        [this](Tervala&) { return std::make_shared<core_testing::FakeSession>(session_log); });
    core->new_session();
    bars.set_core(core.get());
  }

  // The scripts the page was asked to run, cleared after reading.
  Strings scripts() {
    Strings out;
    for (const auto& call : page.calls) {
      if (call.operation == "evaluate_javascript") out.push_back(call.args.at(0));
    }
    // Every recorded call is dropped, not only scripts, so each read sees only what happened since
    // the previous one.
    page.calls.clear();
    return out;
  }

  // Member order matters: page and documents are built before core, which uses both, and page
  // before bars, which keeps a reference to it. Destruction runs in reverse, so bars and core go
  // first.
  util::testing::TempDirectory documents;
  platform::RecordingShell page;
  std::shared_ptr<Strings> session_log = std::make_shared<Strings>();
  std::unique_ptr<Tervala> core;
  Bars bars{page, {0, 0, 320, 480}};
};

TEST_F(BarsTest, TitleBarItemsFollowTheUpdate) {
  struct Case {
    std::optional<std::string> title;
    bool back, cancel, done;
    std::optional<std::string> right;
    TitleBar::Left left;
    TitleBar::Centre centre;
    TitleBar::Right right_item;
  };
  using L = TitleBar::Left;
  using C = TitleBar::Centre;
  using R = TitleBar::Right;
  // The cases run in order on one bar. The third sets both back and cancel and expects back. The
  // fourth leaves the title "PLACE IT" and the custom title "Save" that are checked after the
  // loop.
  const Case cases[] = {
      {"Realmscope", false, false, false, std::nullopt, L::kSpace, C::kLogo, R::kSpace},
      {std::nullopt, false, true, true, std::nullopt, L::kCancel, C::kLogo, R::kDone},
      {"Place it", true, true, false, std::nullopt, L::kBack, C::kTitle, R::kSpace},
      {"Place it", false, false, true, "Save", L::kSpace, C::kTitle, R::kCustom},
  };
  for (const Case& c : cases) {
    bars.update_title_bar(c.title, c.back, c.cancel, c.done, c.right);
    const TitleBar& bar = bars.title_bar();
    EXPECT_EQ(bar.left, c.left) << c.title.value_or("<none>");
    EXPECT_EQ(bar.centre, c.centre) << c.title.value_or("<none>");
    EXPECT_EQ(bar.right, c.right_item) << c.title.value_or("<none>");
  }
  EXPECT_EQ(bars.title_bar().title_label, "PLACE IT");
  EXPECT_EQ(bars.title_bar().custom_right.title, "Save");

  // "null" leaves everything as it was.
  bars.update_title_bar("null", true, false, false, std::nullopt);
  // Left stays kSpace from the fourth case even though has_back is true, because "null" returns
  // first.
  EXPECT_EQ(bars.title_bar().left, L::kSpace);
  EXPECT_EQ(bars.title_bar().right, R::kCustom);
  EXPECT_EQ(bars.title_bar().title_label, "PLACE IT");
}

TEST_F(BarsTest, ButtonsGoToThePageWhileItExistsElseToTheCore) {
  // "!Publish" loses its '!', so both the right button's script and the core get "Publish".
  bars.update_title_bar("World", true, false, false, "!Publish");
  EXPECT_EQ(bars.title_bar().custom_right.title, "Publish");
  bars.on_back();
  bars.on_cancel_click();
  bars.on_custom_right_item();
  bars.on_done_click();
  // Four presses give three scripts: Done went to the core, as the single entry in the session log
  // shows.
  EXPECT_EQ(scripts(), (Strings{"qb.api.onBackButtonClick();", "qb.api.onCancelButtonClick();",
                                "qb.api.onRightButtonClick('Publish');"}));
  EXPECT_EQ(*session_log, (Strings{"on_done"}));

  session_log->clear();
  // With no page view the scripts report failure, so all four presses now reach the core.
  page.page_view_exists = false;
  bars.on_back();
  bars.on_cancel_click();
  bars.on_custom_right_item();
  bars.on_done_click();
  EXPECT_EQ(*session_log, (Strings{"on_back", "on_cancel", "on_right_button Publish", "on_done"}));

  // Without a core nothing is reached, and nothing breaks.
  bars.set_core(nullptr);
  session_log->clear();
  bars.on_back();
  bars.on_done_click();
  EXPECT_TRUE(session_log->empty());
}

TEST_F(BarsTest, SelectingATabHighlightsItAndTellsThePage) {
  // retry_failed_page is unset, so the click both selects tab 3 and sends its script.
  bars.on_toolbar_item_click(3);
  EXPECT_EQ(bars.current_tab_index(), 3);
  for (const auto& tab : bars.footer().tabs) {
    const bool selected = tab.tag == 3;
    EXPECT_EQ(tab.selected_background, selected) << tab.title;
    EXPECT_EQ(tab.normal_image_alpha, selected ? 0.0f : 1.0f) << tab.title;
    EXPECT_EQ(tab.selected_image_alpha, selected ? 1.0f : 0.0f) << tab.title;
    EXPECT_EQ(tab.label_alpha, selected ? 1.0f : 0.9f) << tab.title;
  }
  EXPECT_EQ(bars.footer().tabs[3].title, "Search");
  EXPECT_EQ(bars.footer().tabs[1].icon, "ic_nearby");
  bars.select_tab(0, false);
  // Only one script is sent: select_tab with call_ui false tells the page nothing.
  EXPECT_EQ(scripts(), (Strings{"qb.api.onTabSelected(3);"}));
}

TEST_F(BarsTest, FooterMovesThePageView) {
  // Before any show, the footer sits at the root's height, just below the visible area.
  EXPECT_EQ(bars.footer().frame.y, 480);
  bars.show_footer();
  // 480 - 54 = 426; the page view heights below are 480 - 93 and 480 - 44.
  EXPECT_EQ(bars.footer().frame.y, 426);
  EXPECT_EQ(bars.footer().alpha, 1);
  EXPECT_EQ(bars.web_view_frame()->h, 387);
  bars.hide_footer();
  EXPECT_EQ(bars.footer().frame.y, 480);
  EXPECT_EQ(bars.footer().alpha, 0);
  EXPECT_EQ(bars.web_view_frame()->h, 436);
}

TEST_F(BarsTest, SearchBarReplacesTheTitleBarAndBack) {
  EXPECT_TRUE(bars.search_bar().hidden());
  bars.show_search(true, 1);
  EXPECT_FALSE(bars.search_bar().hidden());
  EXPECT_TRUE(bars.search_bar().has_focus);
  EXPECT_EQ(bars.search_bar().scope_index, 1);
  EXPECT_EQ(bars.search_bar().alpha, 1);
  // The title bar moved up by its own 49-point height.
  EXPECT_EQ(bars.title_bar().frame.y, -49);
  EXPECT_EQ(bars.title_bar().alpha, 0);

  // Already shown: not even the scope changes.
  bars.show_search(false, 0);
  // The early return keeps scope 1, although 0 was passed.
  EXPECT_EQ(bars.search_bar().scope_index, 1);

  bars.hide_search();
  EXPECT_TRUE(bars.search_bar().hidden());
  EXPECT_FALSE(bars.search_bar().has_focus);
  EXPECT_EQ(bars.title_bar().frame.y, 0);
  EXPECT_EQ(bars.title_bar().alpha, 1);
  // The title bar is in view: hiding again changes nothing.
  bars.show_header();
  // With the title bar back at y 0 the call returns early, leaving the search bar at -49.
  bars.hide_search();
  EXPECT_EQ(bars.search_bar().frame.y, -49);
}

TEST_F(BarsTest, SearchEventsReachThePageAsDataOnly) {
  bars.show_search(true, 0);
  bars.on_search_text_changed("Castle");
  // The quotes in this text are escaped, so they stay inside the string literal instead of ending
  // it.
  bars.on_search_text_changed("a'); alert(1); ('");
  bars.on_search_text_changed("\xC3\x84rger\\\n\xE2\x80\xA8");
  // The scope change sends no scope, only the last text again; that is why the fourth expected
  // line repeats the third.
  bars.on_search_scope_changed(1);
  bars.on_search_button();
  EXPECT_FALSE(bars.search_bar().has_focus);
  bars.on_keyboard_shown();
  EXPECT_TRUE(bars.keyboard_visible());
  bars.on_keyboard_hidden();
  EXPECT_FALSE(bars.keyboard_visible());
  bars.on_search_cancel();
  // Each text is lower-cased ("Castle" becomes "castle") and escaped on the way, as the expected
  // literals show.
  EXPECT_EQ(scripts(), (Strings{
                           "qb.api.onSearchQueryEntered('castle');",
                           "qb.api.onSearchQueryEntered('a\\'); alert(1); (\\'');",
                           "qb.api.onSearchQueryEntered('\\u00e4rger\\\\\\n\\u2028');",
                           "qb.api.onSearchQueryEntered('\\u00e4rger\\\\\\n\\u2028');",
                           "qb.api.onSearchButton();",
                           "qb.api.onKeyboardVisibilityChange(true);",
                           "qb.api.onKeyboardVisibilityChange(false);",
                           "qb.api.onSearchCancel();",
                       }));
  bars.clear_search_bar();
  EXPECT_EQ(bars.search_bar().text, "");
}

TEST_F(BarsTest, RightButtonTitleCannotEndTheScript) {
  // "!it's" becomes "it's"; its quote arrives escaped in the right-button call.
  bars.update_title_bar("x", false, false, false, "!it's");
  bars.on_custom_right_item();
  EXPECT_EQ(scripts(), (Strings{"qb.api.onRightButtonClick('it\\'s');"}));
}

}  // namespace
