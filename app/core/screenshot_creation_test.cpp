// test-labels: gl slow
// A picture with the creation holds the creation the view showed when the camera button was
// pressed. The application object on the real SDK and Mesa, synthetic camera frames, a creation
// placed on a new map; then the button is pressed while the creation stands on screen, and the
// frame after the press is one the tracker cannot follow (a frame it gets no pose for, as when a
// loaded machine hands it a frame far from the last), so that frame's scene has no creation.
// The picture to share (placement screen) and the numbered picture with the creation
// (screenshot screen) must each be the scene of a frame drawn since the press, and show the
// creation where the view showed it; the numbered pair's camera picture must be the camera
// image of that same frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/core/tervala.h"
#include "app/core/tervala_session.h"
#include "app/core/testing/camera_frames.h"
#include "app/core/testing/screen_shots.h"
#include "app/core/testing/service_test_bed.h"
#include "app/core/testing/test_region.h"
#include "app/net/testing/main_loop.h"
#include "app/render/image_writer.h"
#include "app/render/qb_view.h"
#include "app/render/screenshot_grabber.h"
#include "app/render/testing/jpeg_picture.h"
#include "app/world/testing/world_fixtures.h"
#include "platform/gl_context.h"
#include "platform/synthetic_sequence.h"
#include "platform/testing/recording_shell.h"
#include "sdk/core/media_time.h"
#include "sdk/engine/vexel.h"

namespace {

constexpr int kW = 320, kH = 480;  // the app program's view
// Frames the picture may take after the press before the test gives up on it.
constexpr int kMaxFramesToPicture = 60;

// Animations and time-outs run on the media clock: here the camera frames' time.
std::atomic<double> g_now{1.0};

using core_testing::Shot;
using gl::testing::Rgba8Image;
using render_testing::JpegPicture;

// The picture as an RGBA image of the view's layout, to compare with read-back frames.
Rgba8Image rgba_of(const JpegPicture& p) {
  Rgba8Image out;
  out.width = p.width;
  out.height = p.height;
  out.rgba.resize(static_cast<std::size_t>(p.width) * p.height * 4);
  for (std::size_t i = 0; i < static_cast<std::size_t>(p.width) * p.height; ++i) {
    for (int c = 0; c < 3; ++c) out.rgba[i * 4 + c] = p.rgb[i * 3 + c];
    out.rgba[i * 4 + 3] = 255;
  }
  return out;
}

double grey(const std::uint8_t* p) {
  return (p[0] + p[1] + p[2]) / 3.0;
}

// Normalised cross-correlation of two pictures of one size; -1 for other sizes or flat ones.
double correlation(const Rgba8Image& a, const Rgba8Image& b) {
  if (a.width != b.width || a.height != b.height || a.rgba.empty()) return -1;
  const std::size_t n = static_cast<std::size_t>(a.width) * a.height;
  double ma = 0, mb = 0;
  for (std::size_t i = 0; i < n; ++i) ma += grey(&a.rgba[i * 4]), mb += grey(&b.rgba[i * 4]);
  ma /= n;
  mb /= n;
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double da = grey(&a.rgba[i * 4]) - ma, db = grey(&b.rgba[i * 4]) - mb;
    ab += da * db;
    aa += da * da;
    bb += db * db;
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : -1;
}

// Where the creation covers the camera image: the scene against the camera image alone.
std::vector<bool> creation_mask(const Rgba8Image& scene, const Rgba8Image& camera, int tolerance) {
  std::vector<bool> mask(static_cast<std::size_t>(scene.width) * scene.height);
  for (int y = 0; y < scene.height; ++y) {
    for (int x = 0; x < scene.width; ++x) {
      mask[static_cast<std::size_t>(y) * scene.width + x] =
          core_testing::differs(scene, camera, x, y, tolerance);
    }
  }
  return mask;
}

// The camera frame (BGRA, rows top first) as the upright phone's picture keeps it: a quarter
// turn clockwise, the left column becoming the top row.
Rgba8Image camera_picture_of(const std::vector<std::uint8_t>& bgra, int width, int height) {
  Rgba8Image out;
  out.width = height;
  out.height = width;
  out.rgba.resize(bgra.size());
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const std::uint8_t* from = &bgra[(static_cast<std::size_t>(height - 1 - x) * width + y) * 4];
      std::uint8_t* to = &out.rgba[(static_cast<std::size_t>(y) * out.width + x) * 4];
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      to[3] = 255;
    }
  }
  return out;
}

// What a press gave: the view when the button was pressed, the scene and camera image of the
// frame the picture was taken in, and the pictures kept.
struct Pressed {
  std::string stopped;  // why no picture came, "" when it did
  Shot at_press, at_capture;
  std::vector<std::uint8_t> capture_bgra;
  int frames_to_picture = 0;
  JpegPicture content, camera;
};

// The creation placed on a new map, then the picture to share on the placement screen and a
// numbered pair on the screenshot screen, each pressed while the creation stands on screen and
// followed by a frame without a pose.
TEST(ScreenshotCreation, PicturesHoldTheCreationTheViewShowedAtThePress) {
  // Kept for the process: the SDK's mapper threads may read the clock after the test.
  static const auto* const clock = new vision::ScopedMediaClock([] { return g_now.load(); });
  (void)clock;
  platform::SyntheticSequenceOptions o = core_testing::small_sequence(400);
  o.path.hold = platform::PhoneHold::upright;
  core_testing::SequenceFrames frames(o);  // before the bed: it resets the settings
  service_testing::ServiceTestBed bed;
  gl::GlContext context(kW, kH);
  platform::RecordingShell shell;
  Tervala app(&shell, world_testing::resource_dir(), bed.documents.path(), 1.0);
  app.init(kW, kH, o.width, o.height, VEXEL_VIDEO_BGRA, o.device_model);
  const std::string world =
      core_testing::write_terrain_region(bed.documents.file("terrain.mca"), 2);
  app.show_world_on_map("w1", world, 40, 128);
  ASSERT_NE(app.session(), nullptr);
  auto& session = *dynamic_cast<TervalaSession*>(app.session().get());
  ASSERT_TRUE(network::testing::run_main_loop_until([&] { return !session.loading(); }, 60));

  const auto screen = [&]() -> std::string {
    const QbView* view = session.touch_view();
    return view ? view->name() : "";
  };
  int on_screen = 0;
  std::string last;
  const auto frame = [&](bool blank) {
    g_now = frames.next_time();
    frames.run(app, context, nullptr, blank);
    network::testing::run_main_loop_for(0.001);
    on_screen = screen() == last ? on_screen + 1 : 1;
    last = screen();
  };
  const auto frames_until = [&](const std::function<bool()>& done, int max) {
    for (int n = 0; n < max && !done() && frames.index() < o.frame_count; ++n) frame(false);
    return done();
  };
  // The frame just drawn shows the creation over most of its rectangle.
  const auto creation_shows = [&](const Shot& shot) {
    if (!app.pose_valid()) return false;
    int covered = 0;
    for (bool b : creation_mask(shot.scene, shot.camera, 12)) covered += b;
    return covered > kW * kH / 50;
  };

  ASSERT_TRUE(frames_until([&] { return screen() == "initialization" && on_screen > 15; }, 120));
  session.start_mapping();
  ASSERT_TRUE(frames_until(
      [&] {
        return screen() == "world_placement" && on_screen > 20 && !app.engine().animation() &&
               vexel_get_state() == 4;
      },
      250))
      << "the creation was never placed";

  // Presses the button once the creation has stood on screen for a while, lets the tracker
  // lose the next frame, and runs frames until the picture is taken.
  const auto press = [&](const std::function<void()>& request, const std::function<bool()>& taken) {
    Pressed out;
    Shot shown;
    const bool ready = frames_until(
        [&] {
          if (on_screen < 5 || vexel_get_state() != 4) return false;
          core_testing::shoot(app, context, frames.bgra(), "press", shown);
          return creation_shows(shown);
        },
        120);
    if (!ready) {
      out.stopped = "the creation never stood on screen";
      return out;
    }
    out.at_press = shown;
    request();
    for (int n = 0; n < kMaxFramesToPicture && frames.index() < o.frame_count; ++n) {
      frame(n == 0);
      if (n == 0 && app.pose_valid()) {
        out.stopped = "the tracker followed the frame it should lose";
        return out;
      }
      // Every write started so far is done: a picture taken shows up in the frame that took it.
      join_image_writers();
      if (taken()) {
        core_testing::shoot(app, context, frames.bgra(), "capture", out.at_capture);
        out.capture_bgra = frames.bgra();
        out.frames_to_picture = n + 1;
        return out;
      }
    }
    out.stopped = "no picture within " + std::to_string(kMaxFramesToPicture) + " frames";
    return out;
  };

  // The picture is the scene of the frame it was taken in, and that scene holds the creation
  // where the view showed it at the press.
  const auto expect_creation_kept = [&](const Pressed& p, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(p.stopped, "");
    ASSERT_EQ(p.content.width, kW);
    ASSERT_EQ(p.content.height, kH);
    const Rgba8Image picture = rgba_of(p.content);
    if (const char* dir = std::getenv("VEXEL_SCREENS_DIR")) {
      gl::testing::write_png_image(std::string(dir) + "/" + what + ".png", picture);
    }
    EXPECT_GE(correlation(picture, p.at_capture.scene), 0.9)
        << "the picture is not the scene of the frame it was taken in";
    const std::vector<bool> shown = creation_mask(p.at_press.scene, p.at_press.camera, 12);
    // Well clear of JPEG loss. Grey stone over the grey camera image, a few frames of camera
    // motion after the press: about half of the creation's pixels are found again, none in a
    // picture without it.
    const std::vector<bool> kept = creation_mask(picture, p.at_capture.camera, 40);
    int shown_count = 0, both = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      shown_count += shown[i];
      both += shown[i] && kept[i];
    }
    EXPECT_GT(both, shown_count / 3)
        << "the picture, taken " << p.frames_to_picture << " frame(s) after the press, shows "
        << both << " of the " << shown_count << " pixels where the view showed the creation";
  };

  // The picture to share, on the placement screen.
  std::shared_future<std::string> share;
  Pressed shared = press([&] { share = session.request_share_screenshot(); },
                         [&] {
                           return share.valid() && share.wait_for(std::chrono::seconds(0)) ==
                                                       std::future_status::ready;
                         });
  if (shared.stopped.empty()) shared.content = render_testing::read_jpeg_picture(share.get());
  expect_creation_kept(shared, "the picture to share");

  // Save, Done: the screenshot screen, where the numbered pair is taken.
  app.on_right_button("Save");
  ASSERT_EQ(session.state(), 3);
  frame(false);
  app.on_done_button();
  ASSERT_EQ(session.state(), 5);
  ASSERT_TRUE(frames_until([&] { return screen() == "screenshot_view"; }, 10));
  const ScreenshotGrabber& grabber = session.screenshot_grabber();
  Pressed numbered = press([&] { session.request_screenshot(); },
                           [&] { return grabber.taken_screenshots().size() == 2; });
  if (numbered.stopped.empty()) {
    numbered.camera = render_testing::read_jpeg_picture(grabber.taken_screenshots()[0]);
    numbered.content = render_testing::read_jpeg_picture(grabber.taken_screenshots()[1]);
  }
  expect_creation_kept(numbered, "the numbered picture with the creation");
  if (numbered.stopped.empty()) {
    EXPECT_GE(correlation(rgba_of(numbered.camera),
                          camera_picture_of(numbered.capture_bgra, o.width, o.height)),
              0.9)
        << "the camera picture is not the camera image of the frame the other was taken in";
  }
  join_image_writers();
}

}  // namespace
