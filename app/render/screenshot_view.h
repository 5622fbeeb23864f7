// The mode screen of "Take Screenshots" (session states 5 and 6): the capture widget with the
// "add" hint, enabled from the start and whatever the tracking; each press asks the session
// for a numbered screenshot, which the session notices itself once written. Main (GL) thread;
// host and session are not owned and outlive the screen.
#pragma once

#include "app/render/qb_screenshot_view.h"
#include "app/render/screen_session.h"
#include "app/render/tervala_ui_view.h"

class ScreenshotView : public TervalaUIView, public QbScreenshotViewObserver {
 public:
  ScreenshotView(TervalaUIHost* app, ScreenSession* session, int screenshot_mode = 1);

  // Above the footer and the extra space the session keeps for its own bars.
  int height() override;
  void update(double dt_seconds) override;
  void on_capture_pressed() override;
  void on_capture_flash_done() override;

  QbScreenshotView* capture_view() const { return capture_view_; }
  bool capture_pending() const { return capture_.pending(); }

 private:
  ScreenSession* session_;
  PendingScreenshot capture_;
  QbScreenshotView* capture_view_;  // owned through the children
};
