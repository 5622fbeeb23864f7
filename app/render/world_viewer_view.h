// The mode screen of "View Creation" (session state 7): the capture widget with the "share"
// hint, usable only while the SDK tracks; each press asks the session for the share picture
// and opens the share sheet with it once the flash is over and the file is written. Main (GL)
// thread; host and session are not owned and outlive the screen.
#pragma once

#include <string>

#include "app/render/qb_screenshot_view.h"
#include "app/render/screen_session.h"
#include "app/render/tervala_ui_view.h"

class WorldViewerView : public TervalaUIView, public QbScreenshotViewObserver {
 public:
  static constexpr const char* kShareMessage = "Cool Blockterra world placed in reality!";

  WorldViewerView(TervalaUIHost* app, ScreenSession* session);

  void update(double dt_seconds) override;
  void on_tracking_lost() override;
  void on_tracking_found() override;
  void on_capture_pressed() override;
  void on_capture_flash_done() override;
  void share_screenshot(const std::string& path);

  QbScreenshotView* capture_view() const { return capture_view_; }
  bool share_pending() const { return share_.pending(); }

 private:
  ScreenSession* session_;
  PendingScreenshot share_;
  QbScreenshotView* capture_view_;  // owned through the children
};
