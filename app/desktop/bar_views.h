// The window's native bars, drawn from the shell's model (shell::Bars): the title bar with its
// back, cancel, done and custom buttons and the logo or the title, the footer's five tabs, and
// the search bar that slides over the title bar. sync() brings the views to the model, playing
// the model's 0.3 s ease-in moves; presses, typing and the search field's focus (the desktop's
// keyboard) go to the model, and the views follow at once. A title-bar button whose role or
// title changed (the core moved to another screen as the person clicked) takes no press for a
// moment, as that press was aimed at the button before. Main (GTK) thread.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "app/shell/bars.h"
#include "platform/gtk/phone_window.h"
#include "platform/gtk/pictures.h"
#include "platform/gtk/press_guard.h"

namespace desktop {

// Where the title bar's item views stand in from its edges, as the phone's toolbar sets them.
constexpr double kBarItemInset = 12;
// The title bar's item views (65 x 44) and the title label (200 x 40).
constexpr double kBarItemWidth = 65;
constexpr double kBarItemHeight = 44;

class BarViews {
 public:
  // Adds the bars to the window, the footer first, then the title bar and the search bar. The
  // window, the pictures and the model must outlive the views.
  BarViews(platform::PhoneWindow& window, platform::Pictures& pictures, shell::Bars& bars);
  ~BarViews();
  BarViews(const BarViews&) = delete;
  BarViews& operator=(const BarViews&) = delete;

  // Brings the views to the model.
  void sync();
  // The footer, the title bar and the search bar above every other view.
  void raise();
  // Ends the bars' moves at once, where they were going.
  void finish_moves();
  // Told after each change the user made through the bars (a press, typing).
  std::function<void()> on_changed;

  GtkWidget* title_bar() const { return title_bar_; }
  GtkWidget* footer() const { return footer_; }
  GtkWidget* search_bar() const { return search_bar_; }
  GtkWidget* search_entry() const { return search_entry_; }
  GtkWidget* search_cancel() const { return search_cancel_; }
  GtkWidget* tab_button(int tag) const { return tabs_[tag].button; }
  GtkWidget* back_button() const { return back_; }
  GtkWidget* cancel_button() const { return cancel_; }
  GtkWidget* custom_right_button() const { return custom_right_; }

 private:
  struct Tab {
    GtkWidget* button = nullptr;
    GtkWidget* normal_image = nullptr;
    GtkWidget* selected_image = nullptr;
    GtkWidget* label = nullptr;
    bool selected = false;
  };
  struct Applied {
    QbRect frame;
    float alpha = -1;
  };

  void build_title_bar();
  void build_footer();
  void build_search_bar();
  void sync_title_bar();
  void sync_footer();
  void sync_search_bar();
  // Moves the view when the model's frame or alpha changed since the last sync.
  void move(GtkWidget* view, Applied& applied, const QbRect& frame, float alpha, double seconds,
            std::function<void()> done = nullptr);
  void changed();
  GtkWidget* bar_button(const shell::BarButton& model, void (shell::Bars::*press)());

  static gboolean paint_bar(GtkWidget* bar, cairo_t* cr, gpointer picture);
  static gboolean paint_tab(GtkWidget* button, cairo_t* cr, gpointer tab);

  platform::PhoneWindow& window_;
  platform::Pictures& pictures_;
  shell::Bars& bars_;

  GtkWidget* title_bar_ = nullptr;
  GtkWidget* back_ = nullptr;
  GtkWidget* cancel_ = nullptr;
  GtkWidget* done_ = nullptr;
  GtkWidget* custom_right_ = nullptr;
  GtkWidget* title_label_ = nullptr;
  GtkWidget* logo_ = nullptr;
  GtkWidget* footer_ = nullptr;
  std::array<Tab, shell::kTabCount> tabs_;
  GtkWidget* search_bar_ = nullptr;
  GtkWidget* search_entry_ = nullptr;
  GtkWidget* search_cancel_ = nullptr;
  gulong search_changed_handler_ = 0;

  Applied title_applied_, footer_applied_, search_applied_;
  std::optional<QbRect> page_applied_;
  bool search_sliding_in_ = false;
  bool had_focus_ = false;
  // What each side of the title bar offered at the last sync: whether the bar was in view, its
  // role and the right button's title. Unset before the first.
  using LeftLook = std::tuple<bool, shell::TitleBar::Left>;
  using RightLook = std::tuple<bool, shell::TitleBar::Right, std::string>;
  std::optional<LeftLook> left_look_;
  std::optional<RightLook> right_look_;
  platform::PressGuard left_guard_, right_guard_;
};

}  // namespace desktop
