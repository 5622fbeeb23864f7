// test-labels: gl
#include "app/render/initialization_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/render/flash_view.h"
#include "app/render/testing/overlay_scene.h"
#include "app/render/testing/pixel_match.h"
#include "app/render/testing/screen_atlases.h"
#include "app/render/testing/sdk_viewport.h"
#include "platform/synthetic_sequence.h"
#include "sdk/engine/vexel.h"

namespace {

using gl::testing::frame_is;
using gl::testing::Pixel;
using gl::testing::pixel_at;
using gl::testing::ScopedSdkViewport;
using gl::testing::ScreenTestBed;

constexpr Pixel kRed = gl::testing::kAtlasRed;
constexpr Pixel kGreen = gl::testing::kAtlasGreen;
constexpr Pixel kBlack = gl::testing::kCleared;
// The dimmed blue step over the green bar.
constexpr Pixel kDimBlueOnGreen{0, 204, 51, 255};

// The screen on a viewport, its SDK state and session state set by the test, drawn from an
// atlas with the bar green, the first step red and the second blue; the flash patch of "ui2"
// is white.
class InitializationTest : public ::testing::Test {
 protected:
  explicit InitializationTest(int width = 640, int height = 960)
      : bed(width, height), ui3(gl::testing::initialization_atlas()) {
    bed.host.ui3 = ui3;
    VexelCalls sdk;
    sdk.get_state = [this] { return sdk_state; };
    screen = std::make_unique<InitializationView>(&bed.host, &bed.session, sdk);
    bed.frame(*screen, 0);
  }
  ~InitializationTest() override {
    screen.reset();
    glDeleteTextures(1, &ui3);
  }

  void frame(double seconds = 1.0 / 32) { bed.frame(*screen, seconds); }
  void expect_pixel(int x, int y, const Pixel& want) {
    EXPECT_TRUE(pixel_at(bed.scene, x, y, want));
  }
  FlashView* flash() { return dynamic_cast<FlashView*>(screen->find_view("flash_view")); }
  // Seconds of 1/32 s frames until the strip's slide ends.
  double run_slide() {
    return bed.frames_until(*screen, [&] { return !screen->scroller()->moving(); }) / 32.0;
  }

  ScreenTestBed bed;
  GLuint ui3;
  int sdk_state = 2;
  std::unique_ptr<InitializationView> screen;
};

TEST(InitializationLayout, TheBarHoldsTheCentredFirstStepAndTheSecondDimmedBesideIt) {
  struct Case {
    int width, height;
    float bar, step_w, step_h, step_y, strip_w;
    int probe_y;  // a row through the steps
  };
  // Small screens lay out in points, the others in twice that; both show the same atlas
  // pictures.
  for (const Case& c :
       {Case{320, 480, 97, 170, 68, 20, 510, 437}, Case{640, 960, 194, 340, 136, 40, 2040, 874},
        Case{750, 1334, 194, 340, 136, 40, 2040, 1248}}) {
    SCOPED_TRACE(c.width);
    ScopedSdkViewport sdk(c.width, c.height);
    ScreenTestBed bed(c.width, c.height);
    const GLuint ui3 = gl::testing::initialization_atlas();
    bed.host.ui3 = ui3;
    {
      InitializationView screen(&bed.host, &bed.session);
      EXPECT_EQ(screen.name(), "initialization");
      EXPECT_EQ(screen.current_step(), 0);
      const float w = static_cast<float>(c.width), h = static_cast<float>(c.height);
      const float centred = (w - c.step_w) / 2;
      EXPECT_TRUE(frame_is(screen.find_view("steps_bg"), {0, h - c.bar, w, c.bar}));
      EXPECT_TRUE(frame_is(screen.scroller(), {centred, 0, c.strip_w, c.step_h}));
      EXPECT_TRUE(frame_is(screen.find_view("step1"), {0, c.step_y, c.step_w, c.step_h}));
      EXPECT_TRUE(frame_is(screen.find_view("step2"), {c.step_w, c.step_y, c.step_w, c.step_h}));
      EXPECT_EQ(screen.find_view("step1")->texture_rect().w, 340);
      EXPECT_EQ(screen.find_view("step2")->texture_rect().h, 136);
      EXPECT_EQ(screen.find_view("steps_bg")->texture_rect().w, 4);
      EXPECT_EQ(screen.find_view("step1")->alpha(), 1.0f);
      EXPECT_EQ(screen.find_view("step2")->alpha(), 0.2f);
      EXPECT_FALSE(screen.find_view("flash_view")->is_visible());

      bed.frame(screen, 0);
      const int bar_top = c.height - static_cast<int>(c.bar);
      EXPECT_TRUE(pixel_at(bed.scene, c.width / 2, c.probe_y, kRed));
      EXPECT_TRUE(pixel_at(bed.scene, static_cast<int>(centred + c.step_w) + 4, c.probe_y,
                           kDimBlueOnGreen));
      EXPECT_TRUE(pixel_at(bed.scene, c.width / 2, bar_top + 2, kGreen));
      EXPECT_TRUE(pixel_at(bed.scene, c.width / 2, bar_top - 2, kBlack));
    }
    glDeleteTextures(1, &ui3);
  }
}

TEST_F(InitializationTest, ATouchOutsideTheStripFlashesAndStartsMappingOnce) {
  EXPECT_TRUE(screen->touch_began(320, 300));
  EXPECT_FALSE(screen->touch_ended(320, 300));
  EXPECT_EQ(bed.session.mapping_starts, 1);
  ASSERT_NE(flash(), nullptr);
  EXPECT_TRUE(flash()->is_visible());
  // 0.1 s in, to the flash's white at 0.6 over the camera view, then 0.3 s out.
  frame(0.05);
  const Pixel half_in = bed.scene.pixel(320, 300);
  EXPECT_NEAR(half_in[0], 0.3 * 255, 3);
  frame(0.05);
  frame(0);
  expect_pixel(320, 300, {153, 153, 153, 255});
  // Seen a few frames late: the fade-out starts in the frame after the fade-in ends, and the
  // flash reports done one frame after its image has vanished.
  const double out = bed.frames_until(*screen, [&] { return flash()->is_done(); }) / 32.0;
  EXPECT_GE(out, 0.3);
  EXPECT_LE(out, 0.3 + 4 / 32.0);
  expect_pixel(320, 300, kBlack);

  // The session has moved on to creating the map: further touches do nothing.
  bed.session.state_code = 2;
  EXPECT_FALSE(screen->touch_began(320, 300));
  screen->touch_ended(320, 300);
  EXPECT_EQ(bed.session.mapping_starts, 1);
  EXPECT_FALSE(flash()->is_visible());
}

TEST_F(InitializationTest, OnlyTheSdkLookingForFeaturesInAnIdleSessionStartsMapping) {
  struct Case {
    int sdk, session;
    float x, y;
    bool starts;
  };
  const Case cases[] = {
      {2, 0, 320, 300, true},   // the camera view
      {2, 0, 320, 950, true},   // the bar below the strip
      {2, 0, 320, 800, false},  // the strip
      {2, 2, 320, 300, false}, {0, 0, 320, 300, false}, {1, 0, 320, 300, false},
      {3, 0, 320, 300, false}, {4, 0, 320, 300, false}, {5, 0, 320, 300, false},
      {6, 0, 320, 300, false}, {7, 0, 320, 300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sdk) + " " + std::to_string(c.session) + " " +
                 std::to_string(c.y));
    sdk_state = c.sdk;
    bed.session.state_code = c.session;
    bed.session.mapping_starts = 0;
    const bool on_strip = c.y == 800;
    EXPECT_EQ(screen->touch_began(c.x, c.y), c.starts || on_strip);
    screen->touch_ended(c.x, c.y);
    EXPECT_EQ(bed.session.mapping_starts, c.starts ? 1 : 0);
    EXPECT_EQ(flash()->is_visible(), c.starts);
    bed.frames_until(*screen,
                     [&] { return !flash()->is_visible() && !screen->scroller()->moving(); });
  }
}

TEST_F(InitializationTest, TheStripFollowsTheFingerAtHalfSpeedAndSpringsBack) {
  const float centred = (640 - 340) / 2;
  EXPECT_TRUE(screen->touch_began(300, 800));
  EXPECT_TRUE(screen->scroller()->is_pressed());
  EXPECT_FALSE(screen->touch_moved(400, 800));
  EXPECT_EQ(screen->scroller()->frame().x, centred + 50);
  // Only the horizontal motion counts, wherever the finger goes.
  EXPECT_FALSE(screen->touch_moved(200, 300));
  EXPECT_EQ(screen->scroller()->frame().x, centred - 50);
  EXPECT_EQ(screen->scroller()->frame().y, 0);
  frame();
  expect_pixel(static_cast<int>(centred - 50) + 4, 874, kRed);

  EXPECT_FALSE(screen->touch_ended(200, 300));
  EXPECT_FALSE(screen->scroller()->is_pressed());
  EXPECT_EQ(screen->pressed_child(), nullptr);
  EXPECT_TRUE(screen->scroller()->moving());
  const double seconds = run_slide();
  EXPECT_GE(seconds, 0.2);
  EXPECT_LE(seconds, 0.2 + 2 / 32.0);
  EXPECT_EQ(screen->scroller()->frame().x, centred);
  EXPECT_EQ(bed.session.mapping_starts, 0);
}

TEST_F(InitializationTest, TheCarouselFollowsTheSdkBetweenLookingAndInitialising) {
  const float centred = (640 - 340) / 2;
  sdk_state = 3;
  frame();
  EXPECT_EQ(screen->current_step(), 1);
  EXPECT_EQ(screen->find_view("step1")->alpha(), 0.2f);
  EXPECT_EQ(screen->find_view("step2")->alpha(), 1.0f);
  EXPECT_TRUE(screen->scroller()->moving());
  // Halfway through the slide the steps meet in the middle: the first one dimmed now.
  frame(0.1);
  expect_pixel(316, 874, {51, 204, 0, 255});
  expect_pixel(324, 874, {0, 0, 255, 255});
  const double seconds = run_slide();
  EXPECT_LE(seconds, 0.1 + 2 / 32.0);
  EXPECT_EQ(screen->scroller()->frame().x, centred - 340);
  frame();
  expect_pixel(320, 874, {0, 0, 255, 255});

  // States other than looking and initialising leave the carousel where it is.
  for (int state : {4, 5, 1, 6}) {
    sdk_state = state;
    frame();
    EXPECT_EQ(screen->current_step(), 1);
    EXPECT_FALSE(screen->scroller()->moving());
  }
  sdk_state = 2;
  frame();
  EXPECT_EQ(screen->current_step(), 0);
  EXPECT_EQ(screen->find_view("step1")->alpha(), 1.0f);
  run_slide();
  EXPECT_EQ(screen->scroller()->frame().x, centred);
}

// The session as far as this screen sees it: starting to map asks the SDK to initialise.
struct SdkStartingSession : gl::testing::FakeScreenSession {
  void start_mapping() override {
    FakeScreenSession::start_mapping();
    vexel_start_initialization();
  }
};

TEST(InitializationWithTheSdk, FollowsTheSdkFromItsFirstFrameToInitialisingAndBack) {
  ScopedSdkViewport sdk(640, 960);
  ScreenTestBed bed(640, 960);
  const GLuint ui3 = gl::testing::initialization_atlas();
  bed.host.ui3 = ui3;
  SdkStartingSession session;
  auto screen_owner = std::make_unique<InitializationView>(&bed.host, &session);
  InitializationView& screen = *screen_owner;
  // One picture of the synthetic table top, shown again and again: the SDK never sees enough
  // motion to build a map, so it stays in its first states and starts no threads.
  platform::SyntheticSequenceOptions options;
  options.frame_count = 1;
  const platform::SyntheticSequence sequence(options);
  vision::Image<unsigned char> picture(options.width, options.height);
  sequence.render_frame(0, picture);
  // The phone held still over the table, as the sensors report it.
  const double at = sequence.path_time(sequence.frame_time(0));
  const TooN::Vector<3> g = sequence.path().motion_at(at).gravity_g;
  const TooN::Vector<3> a = sequence.path().accelerometer_at(at);
  double t = 0;
  const auto camera_frame = [&] {
    vexel_on_device_motion_update(0, 0, 0, 0, 0, 0, static_cast<float>(g[0]),
                                  static_cast<float>(g[1]), static_cast<float>(g[2]));
    vexel_on_accelerometer_update(static_cast<float>(a[0]), static_cast<float>(a[1]),
                                  static_cast<float>(a[2]));
    vexel_on_camera_frame(picture.data, t += 1.0 / 30);
    bed.frame(screen, 1.0 / 30);
  };

  bed.frame(screen, 0);
  EXPECT_EQ(vexel_get_state(), 1);
  EXPECT_FALSE(screen.touch_began(320, 300));  // no frame yet
  screen.touch_ended(320, 300);
  EXPECT_EQ(session.mapping_starts, 0);

  camera_frame();
  EXPECT_EQ(vexel_get_state(), 2);
  EXPECT_TRUE(screen.touch_began(320, 300));
  screen.touch_ended(320, 300);
  EXPECT_EQ(session.mapping_starts, 1);
  camera_frame();
  EXPECT_EQ(vexel_get_state(), 3);
  EXPECT_EQ(screen.current_step(), 1);
  for (int i = 0; i < 16; ++i) camera_frame();  // the slide and the flash are over
  EXPECT_EQ(screen.scroller()->frame().x, (640 - 340) / 2 - 340);
  EXPECT_TRUE(pixel_at(bed.scene, 320, 874, gl::testing::kAtlasBlue));

  vexel_reset();
  camera_frame();
  EXPECT_EQ(vexel_get_state(), 2);
  EXPECT_EQ(screen.current_step(), 0);
  screen_owner.reset();
  glDeleteTextures(1, &ui3);
}

}  // namespace
