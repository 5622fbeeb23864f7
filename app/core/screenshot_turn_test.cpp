// test-labels: gl slow
// Screenshots as the user keeps them, on a phone held upright, turned left and turned right:
// the application object on the real SDK and Mesa, synthetic camera frames and device motion
// of a phone held that way, a creation placed on the table, and a screenshot taken there.
// Decoded, the picture with the creation must show the view as its user saw it at the
// capture: the portrait view itself when upright, turned a quarter back against the phone's
// turn otherwise. The camera picture must show the camera's frame the same way up: the
// landscape frame stands upright in a phone turned left, so it is turned a quarter clockwise
// for an upright phone and a half turn for one turned right. The picture to share is turned as
// the one with the creation. Any other turn must not match.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/core/tervala.h"
#include "app/core/tervala_session.h"
#include "app/core/testing/camera_frames.h"
#include "app/core/testing/service_test_bed.h"
#include "app/core/testing/test_region.h"
#include "app/core/uri_command.h"
#include "app/net/testing/main_loop.h"
#include "app/render/image_writer.h"
#include "app/render/qb_view.h"
#include "app/render/testing/jpeg_picture.h"
#include "app/world/testing/world_fixtures.h"
#include "platform/gl_context.h"
#include "platform/synthetic_sequence.h"
#include "platform/testing/recording_shell.h"
#include "sdk/core/file_util.h"
#include "sdk/core/media_time.h"
#include "sdk/engine/vexel.h"

namespace {

constexpr int kW = 320, kH = 480;  // the app program's view

// Animations run on the media clock: here the camera frames' time.
std::atomic<double> g_now{1.0};

// A grey picture, rows top first.
struct Grey {
  int width = 0, height = 0;
  std::vector<double> v;
  double at(int x, int y) const { return v[static_cast<std::size_t>(y) * width + x]; }
};

Grey grey_of_rgba(const std::vector<std::uint8_t>& rgba, int width, int height) {
  Grey g{width, height, std::vector<double>(static_cast<std::size_t>(width) * height)};
  for (std::size_t i = 0; i < g.v.size(); ++i) {
    g.v[i] = (rgba[i * 4] + rgba[i * 4 + 1] + rgba[i * 4 + 2]) / 3.0;
  }
  return g;
}

Grey grey_of_jpeg(const render_testing::JpegPicture& p) {
  Grey g{p.width, p.height, std::vector<double>(static_cast<std::size_t>(p.width) * p.height)};
  for (std::size_t i = 0; i < g.v.size(); ++i) {
    g.v[i] = (p.rgb[i * 3] + p.rgb[i * 3 + 1] + p.rgb[i * 3 + 2]) / 3.0;
  }
  return g;
}

// Turns of a picture as a person sees them, about its centre.
enum class Turn { none, clockwise, half, counter_clockwise };
const Turn kTurns[] = {Turn::none, Turn::clockwise, Turn::half, Turn::counter_clockwise};
const char* turn_name(Turn t) {
  switch (t) {
    case Turn::none:
      return "no turn";
    case Turn::clockwise:
      return "a quarter clockwise";
    case Turn::half:
      return "a half turn";
    case Turn::counter_clockwise:
      return "a quarter counter-clockwise";
  }
  return "";
}

Grey turned(const Grey& in, Turn turn) {
  const bool quarter = turn == Turn::clockwise || turn == Turn::counter_clockwise;
  Grey out{quarter ? in.height : in.width, quarter ? in.width : in.height, {}};
  out.v.resize(in.v.size());
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      double value = 0;
      switch (turn) {
        case Turn::none:
          value = in.at(x, y);
          break;
        case Turn::clockwise:  // the left column becomes the top row
          value = in.at(y, in.height - 1 - x);
          break;
        case Turn::half:
          value = in.at(in.width - 1 - x, in.height - 1 - y);
          break;
        case Turn::counter_clockwise:  // the right column becomes the top row
          value = in.at(in.width - 1 - y, x);
          break;
      }
      out.v[static_cast<std::size_t>(y) * out.width + x] = value;
    }
  }
  return out;
}

// Normalised cross-correlation of two pictures of one size; -1 for pictures of other sizes.
double correlation(const Grey& a, const Grey& b) {
  if (a.width != b.width || a.height != b.height || a.v.empty()) return -1;
  double ma = 0, mb = 0;
  for (std::size_t i = 0; i < a.v.size(); ++i) ma += a.v[i], mb += b.v[i];
  ma /= a.v.size();
  mb /= b.v.size();
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.v.size(); ++i) {
    ab += (a.v[i] - ma) * (b.v[i] - mb);
    aa += (a.v[i] - ma) * (a.v[i] - ma);
    bb += (b.v[i] - mb) * (b.v[i] - mb);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : -1;
}

// The picture must be the original under the expected turn and under no other.
void expect_turned(const Grey& picture, const Grey& original, Turn expected,
                   const std::string& what) {
  for (Turn t : kTurns) {
    const double c = correlation(picture, turned(original, t));
    if (t == expected) {
      EXPECT_GE(c, 0.9) << what << " is not the original turned " << turn_name(t);
    } else {
      EXPECT_LT(c, 0.5) << what << " also matches the original turned " << turn_name(t);
    }
  }
}

struct Capture {
  std::string stopped;  // why the run ended before the screenshot, "" when it was taken
  int orientation = -1;
  Grey view, camera_frame, share_view;
  render_testing::JpegPicture content, camera, share;
  int world_pixels = 0;  // view pixels where the creation covers the camera image
};

// A phone held as given opens a creation, maps the table, has the creation placed and takes a
// screenshot there.
Capture take_screenshot(platform::PhoneHold hold) {
  Capture out;
  platform::SyntheticSequenceOptions o = core_testing::small_sequence(400);
  o.path.hold = hold;
  core_testing::SequenceFrames frames(o);  // before the bed: it resets the settings
  service_testing::ServiceTestBed bed;
  bed.server.script("/api/worlds/w1/", service_testing::record_reply(R"({"ymin":40,"ymax":128})"));
  std::vector<unsigned char> region;
  util::read_regular_file(core_testing::write_terrain_region(bed.documents.file("terrain.mca"), 2),
                          region);
  bed.server.script("/models/w1",
                    service_testing::body_reply(std::string(region.begin(), region.end())));
  gl::GlContext context(kW, kH);
  platform::RecordingShell shell;
  Tervala app(&shell, world_testing::resource_dir(), bed.documents.path(), 1.0);
  // A fresh SDK instance for this phone (an earlier case's stays behind, idle).
  app.init(kW, kH, o.width, o.height, VEXEL_VIDEO_BGRA, o.device_model);
  app.handle_uri_command(URICommand("world", "w1", "open"));
  if (!network::testing::run_main_loop_until([&] { return app.session() != nullptr; }, 60)) {
    out.stopped = "the creation did not open";
    return out;
  }
  const auto session = [&]() -> TervalaSession& {
    return *dynamic_cast<TervalaSession*>(app.session().get());
  };
  const auto screen = [&]() -> std::string {
    const QbView* view = app.session()->touch_view();
    return view ? view->name() : "";
  };
  int on_screen = 0;
  std::string last;
  const auto frame = [&] {
    g_now = frames.next_time();
    frames.run(app, context);
    network::testing::run_main_loop_for(0.001);
    on_screen = screen() == last ? on_screen + 1 : 1;
    last = screen();
  };
  const auto frames_until = [&](const std::function<bool()>& done, int max) {
    for (int n = 0; n < max && !done(); ++n) frame();
    return done();
  };

  if (!frames_until(
          [&] {
            return !session().loading() && screen() == "initialization" && on_screen > 15 &&
                   vexel_get_state() == 2;
          },
          120)) {
    out.stopped = "no initialization screen";
    return out;
  }
  app.on_touch_began(kW / 2.0, kH / 2.0);
  app.on_touch_ended(kW / 2.0, kH / 2.0);
  if (!frames_until(
          [&] {
            return screen() == "world_placement" && on_screen > 20 && !app.engine().animation() &&
                   vexel_get_state() == 4;
          },
          250)) {
    out.stopped = "the creation was never placed";
    return out;
  }

  // The frame just drawn again, as the view showed it under its overlays: the camera image
  // alone, then with the scene.
  Grey camera_only;
  const auto view_again = [&] {
    app.on_camera_frame(frames.bgra().data());
    context.bind_framebuffer();
    app.clear_frame();
    app.draw_camera_feed();
    camera_only = grey_of_rgba(context.read_pixels(), kW, kH);
    app.renderer().render();
    Grey view = grey_of_rgba(context.read_pixels(), kW, kH);
    app.renderer().begin_ui();
    app.renderer().end_ui();
    return view;
  };

  std::shared_future<std::string> content_path = session().request_screenshot();
  frame();
  out.orientation = app.device_orientation();
  out.view = view_again();
  for (std::size_t i = 0; i < out.view.v.size(); ++i) {
    out.world_pixels += std::fabs(out.view.v[i] - camera_only.v[i]) > 12;
  }
  out.camera_frame = grey_of_rgba(frames.bgra(), o.width, o.height);
  // The picture a share sends (and the desktop keeps in its pictures folder) comes from the
  // next frame's drawing.
  std::shared_future<std::string> share_path = session().request_share_screenshot();
  frame();
  out.share_view = view_again();

  const auto written = [](const std::shared_future<std::string>& f) {
    return f.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  };
  if (!written(content_path) || !written(share_path)) {
    out.stopped = "the screenshot was never written";
    return out;
  }
  out.share = render_testing::read_jpeg_picture(share_path.get());
  const std::vector<std::string>& taken = session().screenshot_grabber().taken_screenshots();
  if (taken.size() != 2 || taken[1] != content_path.get()) {
    out.stopped = "not one camera picture and one with the creation";
    return out;
  }
  // The camera picture is written beside the other; its writer may still run.
  join_image_writers();
  out.camera = render_testing::read_jpeg_picture(taken[0]);
  out.content = render_testing::read_jpeg_picture(taken[1]);
  return out;
}

struct HoldCase {
  platform::PhoneHold hold;
  const char* name;
  int orientation;   // the device orientation code the app works out
  Turn view_turn;    // from the view as its user saw it to the kept picture
  Turn camera_turn;  // from the camera's frame to the kept picture
};

void PrintTo(const HoldCase& c, std::ostream* out) {
  *out << "phone " << c.name;
}

class ScreenshotTurn : public ::testing::TestWithParam<HoldCase> {
 protected:
  static void SetUpTestSuite() {
    static vision::ScopedMediaClock* const clock =
        new vision::ScopedMediaClock([] { return g_now.load(); });
    (void)clock;
  }
};

TEST_P(ScreenshotTurn, PicturesShowTheViewAsItsUserSawIt) {
  const HoldCase& c = GetParam();
  const Capture shot = take_screenshot(c.hold);
  ASSERT_EQ(shot.stopped, "") << c.name;
  EXPECT_EQ(shot.orientation, c.orientation) << c.name;
  EXPECT_GT(shot.world_pixels, kW * kH / 50) << c.name << ": the creation hardly shows";
  expect_turned(grey_of_jpeg(shot.content), shot.view, c.view_turn,
                std::string("the picture with the creation, phone ") + c.name + ",");
  expect_turned(grey_of_jpeg(shot.camera), shot.camera_frame, c.camera_turn,
                std::string("the camera picture, phone ") + c.name + ",");
  expect_turned(grey_of_jpeg(shot.share), shot.share_view, c.view_turn,
                std::string("the picture to share, phone ") + c.name + ",");
}

INSTANTIATE_TEST_SUITE_P(
    Holds, ScreenshotTurn,
    ::testing::Values(
        HoldCase{platform::PhoneHold::upright, "upright", 0, Turn::none, Turn::clockwise},
        HoldCase{platform::PhoneHold::left, "turned left", 2, Turn::counter_clockwise, Turn::none},
        HoldCase{platform::PhoneHold::right, "turned right", 3, Turn::clockwise, Turn::half}),
    [](const ::testing::TestParamInfo<HoldCase>& info) {
      return std::string(info.param.hold == platform::PhoneHold::upright ? "Upright"
                         : info.param.hold == platform::PhoneHold::left  ? "TurnedLeft"
                                                                         : "TurnedRight");
    });

}  // namespace
