#include "app/shell/frame_core.h"

#include "app/core/tervala.h"

namespace shell {

bool TervalaFrameCore::is_initialized() const {
  return core_.is_initialized();
}

void TervalaFrameCore::init(int viewport_width, int viewport_height, int video_width,
                            int video_height, int video_format, const std::string& device_model) {
  core_.init(viewport_width, viewport_height, video_width, video_height, video_format,
             device_model);
}

void TervalaFrameCore::on_camera_frame(const void* pixels) {
  core_.on_camera_frame(pixels);
}
void TervalaFrameCore::clear_frame() {
  core_.clear_frame();
}
void TervalaFrameCore::draw_camera_feed() {
  core_.draw_camera_feed();
}

void TervalaFrameCore::on_device_motion(double timestamp, const std::array<double, 3>& gravity,
                                        const std::array<double, 3>& user_acceleration,
                                        const std::array<double, 3>& rotation_rate) {
  core_.on_device_motion(timestamp, gravity, user_acceleration, rotation_rate);
}

void TervalaFrameCore::on_accelerometer(double x, double y, double z, double timestamp) {
  core_.on_accelerometer(x, y, z, timestamp);
}

void TervalaFrameCore::update(const void* pixels, double timestamp) {
  core_.update(pixels, timestamp);
}

void TervalaFrameCore::end_frame() {
  core_.end_frame();
}
void TervalaFrameCore::pause() {
  core_.pause();
}
void TervalaFrameCore::resume() {
  core_.resume();
}

void TervalaFrameCore::set_location(double latitude, double longitude, double altitude,
                                    double accuracy) {
  core_.set_location(latitude, longitude, altitude, accuracy);
}

bool TervalaFrameCore::on_touch_began(double x, double y) {
  return core_.on_touch_began(x, y);
}
bool TervalaFrameCore::on_touch_moved(double x, double y) {
  return core_.on_touch_moved(x, y);
}
bool TervalaFrameCore::on_touch_ended(double x, double y) {
  return core_.on_touch_ended(x, y);
}

bool TervalaFrameCore::on_touch_cancelled(double x, double y) {
  return core_.on_touch_cancelled(x, y);
}

void TervalaFrameCore::on_rotation_gesture(double radians, bool ended) {
  core_.on_rotation_gesture(radians, ended);
}

void TervalaFrameCore::on_pinch_gesture(double scale, bool ended) {
  core_.on_pinch_gesture(scale, ended);
}

void TervalaFrameCore::on_pan_gesture(double x, double y, double translation_x,
                                      double translation_y, bool ended) {
  core_.on_pan_gesture(x, y, translation_x, translation_y, ended);
}

bool TervalaFrameCore::gestures_enabled() const {
  return core_.gestures_enabled();
}

}  // namespace shell
