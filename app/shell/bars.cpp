/*
 * Keeps the model of the native bars that the window draws, and turns their button, tab, search
 * and keyboard events into page scripts or core calls. Each handler first tries run_in_page, which
 * asks the controller to evaluate a script. Title-bar buttons other than Done fall back to the
 * core only when that call returns false, and a null core_ drops them. Layout methods only rewrite
 * frames, alphas and the page view's frame. show_search and hide_search swap the search bar and
 * the title bar by moving each above the top edge, where a negative y counts as hidden.
 */
#include "app/shell/bars.h"

#include "app/core/page_calls.h"
#include "app/core/tervala.h"
#include "platform/shell_bridge.h"

namespace shell {
namespace {

// A title equal to this shows the logo, just as an absent title does.
constexpr const char* kLogoTitle = "Realmscope";
// A title equal to this makes update_title_bar return before touching anything, including the
// right item.
constexpr const char* kUnchangedTitle = "null";

struct TabSpec {
  const char* title;
  const char* icon;
};
// Indexed by tab position; the constructor copies entry i into tab i and gives it tag i, which
// select_tab matches against.
constexpr TabSpec kTabs[kTabCount] = {{"Home", "ic_home"},
                                      {"Discover", "ic_nearby"},
                                      {"Starred", "ic_starred"},
                                      {"Search", "ic_search"},
                                      {"More", "ic_more"}};

}  // namespace

Bars::Bars(platform::ShellController& controller, const QbRect& root)
    : controller_(controller), root_(root) {
  title_bar_.frame = {0, 0, root.w, kTitleBarHeight};
  footer_.frame = {0, root.h, root.w, kTitleBarHeight};
  for (int i = 0; i < kTabCount; ++i) {
    footer_.tabs[i].tag = i;
    footer_.tabs[i].title = kTabs[i].title;
    footer_.tabs[i].icon = kTabs[i].icon;
  }
  // Starts above the top edge at y -88, so hidden() is true until show_search moves the bar to y
  // 0.
  search_bar_.frame = {0, -88, root.w, kTitleBarHeight};
}

void Bars::update_title_bar(const std::optional<std::string>& title, bool has_back, bool has_cancel,
                            bool has_done, const std::optional<std::string>& right_item) {
  if (title && *title == kUnchangedTitle) return;
  if (right_item) {
    // A leading '!' is stripped, so "!Publish" becomes "Publish" while "Save" stays "Save"; the
    // empty check keeps index 0 from being read on "". on_custom_right_item later sends this
    // stored title.
    title_bar_.custom_right.title =
        !right_item->empty() && (*right_item)[0] == '!' ? right_item->substr(1) : *right_item;
  }
  // The logo case leaves title_label as it was; only a real title rewrites it, upper-cased.
  if (!title || *title == kLogoTitle) {
    title_bar_.centre = TitleBar::Centre::kLogo;
  } else {
    title_bar_.title_label = platform::shell_upper_case(*title);
    title_bar_.centre = TitleBar::Centre::kTitle;
  }
  // Back wins over cancel when both are set; the right side likewise prefers a custom item over
  // Done.
  title_bar_.left = has_back     ? TitleBar::Left::kBack
                    : has_cancel ? TitleBar::Left::kCancel
                                 : TitleBar::Left::kSpace;
  title_bar_.right = right_item ? TitleBar::Right::kCustom
                     : has_done ? TitleBar::Right::kDone
                                : TitleBar::Right::kSpace;
}

bool Bars::run_in_page(const std::string& script) {
  return controller_.evaluate_javascript(script, nullptr);
}

void Bars::on_back() {
  // The page gets the press first; the core hears it only when no page view ran the script, and
  // not at all while core_ is null.
  if (!run_in_page(page_calls::back_button_click()) && core_) core_->on_back_button();
}

void Bars::on_cancel_click() {
  if (!run_in_page(page_calls::cancel_button_click()) && core_) core_->on_cancel_button();
}

void Bars::on_done_click() {
  // Done never goes to the page: it reaches the core directly, whether or not a page view exists.
  if (core_) core_->on_done_button();
}

void Bars::on_custom_right_item() {
  const std::string& title = title_bar_.custom_right.title;
  if (!run_in_page(page_calls::right_button_click(title)) && core_) {
    core_->on_right_button(title);
  }
}

void Bars::select_tab(int index, bool call_ui) {
  // Stored even when no tab carries this tag; every tab is then drawn unselected.
  current_tab_index_ = index;
  for (FooterTab& tab : footer_.tabs) {
    const bool selected = tab.tag == index;
    tab.selected_background = selected;
    tab.normal_image_alpha = selected ? 0 : 1;
    tab.selected_image_alpha = selected ? 1 : 0;
    tab.label_alpha = selected ? 1 : 0.9f;
  }
  if (call_ui) run_in_page(page_calls::tab_selected(index));
}

void Bars::on_toolbar_item_click(int tag) {
  // call_ui is false here, so the page hears this tab once, from the line below, and only when no
  // retry took over.
  select_tab(tag, false);
  // A page that is not there hears nothing: the tab would light up and do nothing.
  if (retry_failed_page && retry_failed_page()) return;
  run_in_page(page_calls::tab_selected(tag));
}

void Bars::show_footer() {
  footer_.frame = {0, root_.h - kFooterHeight, root_.w, kFooterHeight};
  footer_.alpha = 1;
  // The page view sits under the 44-point top strip. With a root height of 480 it gets 480 - 93 =
  // 387 points while the footer shows and 480 - 44 = 436 without it.
  web_view_frame_ = QbRect{0, 44, root_.w, root_.h - 93};
}

void Bars::hide_footer() {
  footer_.frame = {0, root_.h, root_.w, kFooterHeight};
  footer_.alpha = 0;
  web_view_frame_ = QbRect{0, 44, root_.w, root_.h - 44};
}

void Bars::show_header() {
  title_bar_.frame = {0, 0, root_.w, kTitleBarHeight};
  title_bar_.alpha = 1;
}

void Bars::hide_header() {
  title_bar_.frame = {0, -kTitleBarHeight, root_.w, kTitleBarHeight};
  title_bar_.alpha = 0;
}

void Bars::show_search(bool focus, int scope_index) {
  // Already visible: returns before focus or scope change. This is the only place focus is set,
  // and it is never cleared here, so focus false keeps the field's current state.
  if (!search_bar_.hidden()) return;
  if (focus) search_bar_.has_focus = true;
  search_bar_.scope_index = scope_index;
  search_bar_.frame = {0, 0, root_.w, kTitleBarHeight};
  search_bar_.alpha = 1;
  hide_header();
}

void Bars::hide_search() {
  // The title bar still in view means search is not showing, so nothing moves.
  if (title_bar_.frame.y >= 0) return;
  search_bar_.has_focus = false;
  show_header();
  search_bar_.frame = {0, -kTitleBarHeight, root_.w, kTitleBarHeight};
  search_bar_.alpha = 0;
}

void Bars::on_search_text_changed(const std::string& text) {
  search_bar_.text = text;
  perform_search();
}

void Bars::on_search_scope_changed(int scope_index) {
  // The scope is not in the script; the page hears the current text again, so a scope change
  // repeats the last query.
  search_bar_.scope_index = scope_index;
  perform_search();
}

void Bars::perform_search() {
  // Only the page's copy is lower-cased; search_bar_.text keeps the user's case.
  run_in_page(page_calls::search_query_entered(platform::shell_lower_case(search_bar_.text)));
}

void Bars::on_search_button() {
  run_in_page(page_calls::search_button());
  // Focus is cleared after the page is told, whether or not a page view ran the script.
  search_bar_.has_focus = false;
}

void Bars::on_search_cancel() {
  run_in_page(page_calls::search_cancel());
  search_bar_.has_focus = false;
}

void Bars::on_keyboard_shown() {
  // The flag is set before notifying, so it is current even when no page view exists.
  keyboard_visible_ = true;
  run_in_page(page_calls::keyboard_visibility_change(true));
}

void Bars::on_keyboard_hidden() {
  keyboard_visible_ = false;
  run_in_page(page_calls::keyboard_visibility_change(false));
}

}  // namespace shell
