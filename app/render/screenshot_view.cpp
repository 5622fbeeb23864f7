#include "app/render/screenshot_view.h"

ScreenshotView::ScreenshotView(TervalaUIHost* app, ScreenSession* session, int)
    : TervalaUIView(app, "screenshot_view"), session_(session) {
  capture_view_ = QbScreenshotView::for_screen(app, this, 2, 0.1f, 0.3f);
  capture_view_->set_capture_enabled(true);
  add_child(capture_view_);
}

int ScreenshotView::height() {
  const int h = app_->viewport_height();
  return app_->viewport_width() == 320 ? h - 93 : h - 142;
}

void ScreenshotView::update(double dt_seconds) {
  // The session picks the new screenshot up by itself; the wait only has to end.
  capture_.take_ready();
  TervalaUIView::update(dt_seconds);
}

void ScreenshotView::on_capture_pressed() {
  capture_.on_capture_pressed(session_->request_screenshot());
}

void ScreenshotView::on_capture_flash_done() {
  capture_.on_flash_done();
}
