// The window's native bars: the title bar with its back, cancel, done and custom right
// buttons, the footer with its five tabs, the search bar that slides over the title bar, and
// the keyboard notifications. A plain model of what the window shows (frames in points,
// origin top left, the end states of 0.3 s ease-in animations the window plays); the desktop
// window draws it. Button presses go to the page while a page view exists, else to the core.
// Every text sent to the page is a quoted string literal: search text cannot become code.
// Main thread only.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "app/render/qb_view.h"
#include "platform/shell_controller.h"

class Tervala;

namespace shell {

constexpr float kBarAnimationSeconds = 0.3f;
constexpr float kTitleBarHeight = 49;
constexpr float kFooterHeight = 54;
constexpr int kTabCount = 5;

struct BarButton {
  std::string title;
  QbRect frame;            // inside the item's 65 x 44 view
  std::string background;  // the button's background image
};

struct TitleBar {
  enum class Left { kBack, kCancel, kSpace };
  enum class Centre { kLogo, kTitle };
  enum class Right { kCustom, kDone, kSpace };

  QbRect frame;
  float alpha = 1;
  Left left = Left::kSpace;
  Centre centre = Centre::kLogo;
  Right right = Right::kSpace;
  std::string title_label;  // shown in upper case
  BarButton back{" Back", {-7, 3, 65, 34}, "btn_back"};
  BarButton cancel{"Cancel", {-7, 3, 65, 34}, "btn_back"};
  BarButton done{"Done", {7, 3, 65, 34}, "btn_normal"};
  BarButton custom_right{"Custom", {7, 3, 65, 34}, "btn_normal"};
};

struct FooterTab {
  int tag = 0;
  std::string title;
  std::string icon;                  // "<icon>.png" in the resources
  bool selected_background = false;  // "footer_selected.png" as the pattern
  float normal_image_alpha = 1;      // the image tagged 0
  float selected_image_alpha = 0;    // the image tagged 1
  float label_alpha = 0.9f;
};

struct Footer {
  QbRect frame;
  float alpha = 1;
  std::array<FooterTab, kTabCount> tabs;
};

struct SearchBar {
  QbRect frame;
  float alpha = 0;
  std::string text;
  std::string placeholder;
  int scope_index = 0;
  bool has_focus = false;  // holds the keyboard
  bool hidden() const { return frame.y < 0; }
};

class Bars {
 public:
  // root: the window's root view frame. The controller must outlive this object.
  Bars(platform::ShellController& controller, const QbRect& root);

  // Not owned; null while no core exists.
  void set_core(Tervala* core) { core_ = core; }

  // title: none shows the logo, as "Realmscope" does; "null" changes nothing at all. A
  // right-item title without its leading "!" becomes the custom button's title.
  void update_title_bar(const std::optional<std::string>& title, bool has_back, bool has_cancel,
                        bool has_done, const std::optional<std::string>& right_item);
  // The title label's text as given, whatever the centre shows.
  void set_title_label(const std::string& text) { title_bar_.title_label = text; }

  // Title-bar buttons.
  void on_back();
  void on_cancel_click();
  void on_done_click();
  void on_custom_right_item();

  // call_ui: the page is told too (not while no page view exists).
  void select_tab(int index, bool call_ui);
  // A tab pressed: selected, and the page told; while the page could not be loaded it is
  // loaded again instead (retry_failed_page), and opens on that tab.
  void on_toolbar_item_click(int tag);
  // Loads the page again when its last load failed; false (nothing done) otherwise. None: a
  // page that failed hears the tab as any other.
  std::function<bool()> retry_failed_page;
  int current_tab_index() const { return current_tab_index_; }

  void show_footer();
  void hide_footer();
  void show_header();
  void hide_header();
  // Only while the search bar is hidden; then it replaces the title bar.
  void show_search(bool focus, int scope_index);
  // Only while the title bar is hidden.
  void hide_search();
  void set_search_placeholder(const std::string& text) { search_bar_.placeholder = text; }
  void clear_search_bar() { search_bar_.text.clear(); }

  // The search bar's own events and the keyboard's.
  void on_search_text_changed(const std::string& text);
  void on_search_scope_changed(int scope_index);
  void on_search_button();
  void on_search_cancel();
  // The user gave the search field the keyboard (a tap into it) or took it elsewhere.
  void on_search_focus(bool focused) { search_bar_.has_focus = focused; }
  void on_keyboard_shown();
  void on_keyboard_hidden();
  bool keyboard_visible() const { return keyboard_visible_; }

  const TitleBar& title_bar() const { return title_bar_; }
  const Footer& footer() const { return footer_; }
  const SearchBar& search_bar() const { return search_bar_; }
  // Where the footer puts the page view; none until the footer first moves.
  const std::optional<QbRect>& web_view_frame() const { return web_view_frame_; }

 private:
  void perform_search();
  // False when no page view exists (the script did not run).
  bool run_in_page(const std::string& script);

  platform::ShellController& controller_;
  QbRect root_;
  Tervala* core_ = nullptr;
  TitleBar title_bar_;
  Footer footer_;
  SearchBar search_bar_;
  std::optional<QbRect> web_view_frame_;
  int current_tab_index_ = 0;
  bool keyboard_visible_ = false;
};

}  // namespace shell
