// The app's window controller on the Linux desktop: the phone's screen as a GTK window. Bottom
// to top: the GL view presenting each frame the renderer drew offscreen, the page's web views
// (made by the factory over this window's overlay), the footer, the title bar and the search
// bar, the start-up splash until the page shows, and the progress panel. Alerts, the share
// choice and the compose screen are dialogs; the mouse and the touchpad are the touches and
// gestures; Escape answers what lies on top with its cancel-like button (an alert's, else the
// progress panel's, else the page's question's); F5 over the page pulls it to refresh, and F5
// anywhere loads a page that failed to load again; closing the window quits, after asking
// while a placement is pending (AppController::request_quit). The models of app/shell decide
// what all of it shows. Main (GTK) thread.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "app/desktop/bar_views.h"
#include "app/desktop/compose_dialog.h"
#include "app/desktop/pointer_gestures.h"
#include "app/desktop/progress_panel_view.h"
#include "app/shell/app_controller.h"
#include "app/shell/bars.h"
#include "app/shell/progress_panel.h"
#include "app/shell/sharing.h"
#include "platform/gtk/alert_dialogs.h"
#include "platform/gtk/desktop_sharing_services.h"
#include "platform/gtk/phone_window.h"
#include "platform/gtk/pictures.h"
#include "platform/gtk/press_guard.h"
#include "platform/run_loop.h"

namespace desktop {

struct WindowSettings {
  std::string resources_folder;
  // The product site that shared links point into (a setting of the build).
  std::string site_address = "https://www.realmscope.example";
  platform::DesktopSharingSettings sharing;
};

// The splash picture for a screen of this height in points, as the phone chooses its launch
// picture.
std::string splash_picture(int height_points);

class WindowController : public shell::AppController, private GestureSink {
 public:
  // Builds the splash, the bars and the panel's place in the window; the window, the loop and
  // the page's views must outlive the controller.
  WindowController(platform::PhoneWindow& window, platform::RunLoop& loop,
                   platform::WebViewFactory& views, const shell::WebUiSettings& web_settings,
                   const WindowSettings& settings);
  ~WindowController() override;

  void set_core(Tervala* core) override;
  bool interactive() const override { return true; }
  void present_frame(const gl::GlContext& view) override;

  // platform::ShellController
  void show_alert(const platform::Alert& alert) override;
  void dismiss_alert(int tag) override { alerts_.dismiss(tag); }
  void set_gesture_recognizers(bool attached) override;
  void update_title_bar(const std::string& title, bool has_back, bool has_cancel, bool has_done,
                        const std::optional<std::string>& right_item) override;
  void set_title_label(const std::string& text) override;
  void hide_ui() override;
  void show_progress(bool visible, const std::string& message, double value) override;
  void share(const std::string& link_path, const std::string& screenshot_path,
             const std::string& text) override;

  // shell::WebUiHost
  void select_tab(int index, bool call_ui) override;
  void show_footer() override;
  void hide_footer() override;
  void set_search_placeholder(const std::string& text) override;
  void show_search(bool focus, int scope_index) override;
  void hide_search() override;
  void clear_search_bar() override;
  void set_network_activity_indicator(bool visible) override;
  void bring_bars_to_front() override;
  void stop_camera() override;
  void start_camera() override;
  void fade_out_splash() override;
  void show_load_failure(bool shown) override;
  int current_tab_index() override { return bars_.current_tab_index(); }

  // What the window shows, for tests.
  platform::PhoneWindow& window() { return window_; }
  shell::Bars* bars() override { return &bars_; }
  BarViews& bar_views() { return bar_views_; }
  shell::ProgressPanel& progress_panel() { return panel_; }
  ProgressPanelView& progress_panel_view() { return panel_view_; }
  shell::Sharing& sharing() { return sharing_; }
  platform::DesktopSharingServices& sharing_services() { return sharing_services_; }
  platform::AlertDialogs& alerts() { return alerts_; }
  ComposeDialog* compose_dialog() { return compose_.get(); }
  GtkWidget* splash() const { return splash_; }
  // What lies in the page's frame under the page while the camera stands still, and its line
  // that says the page could not be loaded, with its button that loads it again (visible only
  // then).
  GtkWidget* page_cover() const { return page_cover_; }
  GtkWidget* page_message() const { return page_message_; }
  GtkWidget* page_retry() const { return page_retry_; }
  PointerGestures& pointer() { return pointer_; }

 private:
  void build_splash();
  void build_page_cover();
  // The camera stands still and no whole splash hides the old frame it left in the GL view:
  // the cover lies in the page's frame and the panel draws its strips dark.
  bool old_frame_shows() const;
  void sync_page_cover();
  void connect_input();
  // The compose screen's dialog follows its model: made when it appears, dropped once it has
  // been dismissed.
  void sync_compose();
  void compose_alert_answered() override;
  // F5: the page's pull-to-refresh while the pointer is over the page and it takes refreshes.
  bool refresh_page_under_pointer();
  // Escape, before the view with the focus sees it: the top alert answers as its Escape says
  // (an alert is modal: with one open nothing under it is reached), else the progress panel
  // presses its cancel-like button. False when neither is up: the focused view has the key,
  // and the page hears it too when that view is not the page's.
  bool answer_escape();

  // GestureSink: to the frame loop, once there is one.
  void on_touch(shell::TouchPhase phase, double x, double y) override;
  void on_pan(double x, double y, double translation_x, double translation_y,
              shell::GestureState state) override;
  void on_pinch(double scale, shell::GestureState state) override;
  void on_rotation(double radians, shell::GestureState state) override;

  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self);
  static gboolean on_grab_broken(GtkWidget*, GdkEvent*, gpointer self);

  platform::PhoneWindow& window_;
  platform::RunLoop& loop_;
  platform::Pictures pictures_;
  platform::AlertDialogs alerts_;
  platform::DesktopSharingServices sharing_services_;
  shell::Bars bars_;
  shell::ProgressPanel panel_;
  shell::Sharing sharing_;
  BarViews bar_views_;
  ProgressPanelView panel_view_;
  PointerGestures pointer_;
  GtkGesture* zoom_ = nullptr;
  GtkGesture* rotate_ = nullptr;
  guint wheel_rest_ = 0;
  GtkWidget* splash_ = nullptr;
  GtkWidget* page_cover_ = nullptr;
  GtkWidget* page_failure_ = nullptr;
  GtkWidget* page_message_ = nullptr;
  GtkWidget* page_retry_ = nullptr;
  // The button that loads a failed page again is new each time the failure shows.
  platform::PressGuard retry_guard_;
  bool splash_fading_ = false;
  bool camera_stopped_ = false;
  bool foreign_context_reported_ = false;
  std::unique_ptr<ComposeDialog> compose_;
  // Lets posted work notice that the controller has gone.
  std::shared_ptr<WindowController*> self_;
};

}  // namespace desktop
