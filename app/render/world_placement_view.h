// The mode screen of "Place Creation" (session state 4): an instruction bar that slides away at
// the first gesture, a top bar with the size (inset or normal) and orientation (horizontal or
// vertical) button panels, a vertical slider at the left edge that lets a pan lift or lower
// the creation while the finger is on it, and the capture widget, whose picture opens the
// share sheet. Choices go to the session, which resets the world transform for each. Main (GL)
// thread; host and session are not owned and outlive the screen.
#pragma once

#include <string>

#include "app/render/qb_screenshot_view.h"
#include "app/render/screen_session.h"
#include "app/render/tervala_ui_view.h"

class WorldPlacementView : public TervalaUIView, public QbScreenshotViewObserver {
 public:
  // The panels start from what the creation stands on: on an image target both panels show,
  // set to inset and horizontal; on a map only a wall (a main plane the SDK does not find
  // horizontal) shows the orientation panel, and the size is normal. This form asks the SDK.
  WorldPlacementView(TervalaUIHost* app, ScreenSession* session, bool on_image_target);
  // The SDK's answer handed in.
  WorldPlacementView(TervalaUIHost* app, ScreenSession* session, bool on_image_target,
                     bool main_plane_horizontal);

  // "horizontal" or "vertical": highlights its button, shows or hides the slider, tells the
  // session and resets the world transform. The name is kept whatever it is.
  void set_orientation(const std::string& name, bool slider);
  // "inset" or "normal": highlights its button, tells the session and resets the world
  // transform; "normal" also turns the creation back upright. Other names change nothing.
  void set_inset_mode(const std::string& name);
  // Fades the panel in (with the top bar) or out, then applies the choice.
  void show_rotation_panel(bool show, const std::string& name);
  void show_position_panel(bool show, const std::string& name);
  void show_vertical_slider(bool show);
  // The first time only: slides the instruction bar down by its own height.
  void hide_info_bar();
  void share_screenshot(const std::string& path);

  // Also sets the host's slider drag flag to whether the touch began on the slider.
  bool touch_began(float x, float y) override;
  // The room left above the instruction bar (larger once it has slid away) below the title bar.
  int height() override;
  void update(double dt_seconds) override;
  bool on_child_tapped(QbView* child) override;
  void on_tracking_lost() override;
  void on_tracking_found() override;
  void on_rotation(float rotation, bool ended) override;
  void on_pinch(float scale, bool ended) override;
  void on_pan(float x, float y, float dx, float dy, bool ended) override;
  void on_capture_pressed() override;
  void on_capture_flash_done() override;

  QbScreenshotView* capture_view() const { return capture_view_; }
  bool info_hidden() const { return info_hidden_; }
  const std::string& orientation_name() const { return orientation_name_; }
  bool share_pending() const { return share_.pending(); }

 private:
  // Alpha 1 for the chosen button, 0.5 for the other.
  void highlight(const char* chosen, const char* other);
  QbView* view(const char* name);
  // In over 0.1 s, or out over 0.15 s.
  static void fade(QbView* view, bool show);

  ScreenSession* session_;
  bool on_image_target_;  // the session's placement kind 1
  bool info_hidden_ = false;
  PendingScreenshot share_;
  std::string orientation_name_;
  QbScreenshotView* capture_view_ = nullptr;  // owned through the children
};
