/*
 * Runs the viewer screen. The constructor adds the screenshot capture child. Tracking events turn
 * that child's capture on or off. A press passes the session's share request to the
 * pending-screenshot holder. Each update shares the file once the holder reports it ready, then
 * runs the base update.
 */
#include "app/render/world_viewer_view.h"

WorldViewerView::WorldViewerView(TervalaUIHost* app, ScreenSession* session)
    : TervalaUIView(app, "world_viewer_view"), session_(session) {
  // The tests time this flash as 0.1 s in and 0.5 s out.
  capture_view_ = QbScreenshotView::for_screen(app, this, 1, 0.1f, 0.5f);
  add_child(capture_view_);
}

void WorldViewerView::update(double dt_seconds) {
  if (std::optional<std::string> path = share_.take_ready()) share_screenshot(*path);
  TervalaUIView::update(dt_seconds);
}

void WorldViewerView::on_tracking_lost() {
  tracking_ = false;
  capture_view_->set_capture_enabled(false);
}

void WorldViewerView::on_tracking_found() {
  tracking_ = true;
  capture_view_->set_capture_enabled(true);
}

void WorldViewerView::on_capture_pressed() {
  share_.on_capture_pressed(session_->request_share_screenshot());
}

void WorldViewerView::on_capture_flash_done() {
  share_.on_flash_done();
}

void WorldViewerView::share_screenshot(const std::string& path) {
  app_->share("", path, kShareMessage);
}
