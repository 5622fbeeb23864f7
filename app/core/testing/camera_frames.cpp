/*
 * Drives the application object the way the shell does, one frame of a synthetic sequence per call
 * to run. The constructor configures the SDK from the sequence before anything else uses it. Each
 * run renders the frame at index_ into grey, converts it to BGRA in bgra_, initialises the app
 * once, and feeds it the camera, motion and accelerometer data. It then updates the app and
 * advances index_.
 */
#include "app/core/testing/camera_frames.h"

#include "app/core/tervala.h"
#include "platform/gl_context.h"
#include "sdk/engine/vexel_config.h"

namespace core_testing {

// Each grey pixel becomes four bytes, with B, G and R all set to the grey value and alpha set to
// 255, row-major with no padding; a 320 x 240 image gives 307200 bytes.
std::vector<std::uint8_t> bgra_of(const vision::Image<unsigned char>& grey) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(grey.width) * grey.height * 4);
  for (int y = 0; y < grey.height; ++y) {
    for (int x = 0; x < grey.width; ++x) {
      std::uint8_t* p = &out[(static_cast<std::size_t>(y) * grey.width + x) * 4];
      p[0] = p[1] = p[2] = grey(x, y);
      p[3] = 255;
    }
  }
  return out;
}

platform::SyntheticSequenceOptions small_sequence(int frame_count) {
  platform::SyntheticSequenceOptions options;
  options.frame_count = frame_count;
  options.width = 320;
  options.height = 240;
  return options;
}

SequenceFrames::SequenceFrames(const platform::SyntheticSequenceOptions& options)
    : sequence_(options) {
  // Both calls run in the constructor, so they precede the first app.init in run.
  vexel_load_profiles(options.device_model.c_str());
  vexel_set_config_value("vision.camera_parameters", sequence_.camera_parameters().c_str());
}

void SequenceFrames::run(Tervala& app, gl::GlContext& context,
                         const std::function<void()>& before_update, bool blank) {
  const platform::SyntheticSequenceOptions& o = sequence_.options();
  vision::Image<unsigned char> grey(o.width, o.height);
  sequence_.render_frame(index_, grey);
  // With blank, the frame is still rendered and then every pixel is overwritten with 128.
  for (int y = 0; blank && y < o.height; ++y) {
    for (int x = 0; x < o.width; ++x) grey(x, y) = 128;
  }
  // Kept as a member so the pointer handed to on_camera_frame and update outlives this call, and
  // bgra() can return it.
  bgra_ = bgra_of(grey);
  const double t = sequence_.frame_time(index_);
  // Only the first run initialises: the view takes the context's size and the camera takes the
  // sequence's size.
  if (!app.is_initialized()) {
    app.init(context.width(), context.height(), o.width, o.height, VEXEL_VIDEO_BGRA,
             o.device_model);
  }
  app.on_camera_frame(bgra_.data());
  context.bind_framebuffer();
  app.clear_frame();
  app.draw_camera_feed();
  // Motion and accelerometer are both sampled at path_time(t), the frame time mapped onto the
  // sequence's path.
  const platform::MotionSample motion = sequence_.path().motion_at(sequence_.path_time(t));
  app.on_device_motion(t, array_of(motion.gravity_g), array_of(motion.user_acceleration_g),
                       array_of(motion.rotation_rate_rad_per_s));
  const TooN::Vector<3> a = sequence_.path().accelerometer_at(sequence_.path_time(t));
  app.on_accelerometer(a[0], a[1], a[2], t);
  if (before_update) before_update();
  app.update(bgra_.data(), t);
  app.end_frame();
  ++index_;
}

}  // namespace core_testing
