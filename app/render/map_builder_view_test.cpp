// test-labels: gl
#include "app/render/map_builder_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/render/testing/overlay_scene.h"
#include "app/render/testing/pixel_match.h"
#include "app/render/testing/screen_atlases.h"
#include "app/render/testing/sdk_viewport.h"

namespace {

using gl::testing::frame_is;
using gl::testing::kAtlasBlue;
using gl::testing::kAtlasRed;
using gl::testing::kAtlasWhite;
using gl::testing::kAtlasYellow;
using gl::testing::kCleared;
using gl::testing::Pixel;
using gl::testing::ScopedSdkViewport;
using gl::testing::ScreenTestBed;

// Each case lists a screen size and the frames the constructor must produce. The disc side is 187
// on the 320-wide screen and 374 on the others.
TEST(MapBuilderLayout, TheBarAndTheHiddenDiscSitWhereTheScreenSizeSays) {
  struct Case {
    int width, height;
    float bar, step_x, step_w, step_h, step_y, disc_x, disc_y, disc_side;
  };
  // The small screen lays out in points and shows the disc at half the atlas picture's size.
  for (const Case& c : {Case{320, 480, 97, 32.5f, 255, 68, 20, 66.5f, 146.5f, 187},
                        Case{640, 960, 194, 65, 510, 136, 40, 133, 293, 374},
                        Case{750, 1334, 194, 120, 510, 136, 40, 188, 480, 374}}) {
    SCOPED_TRACE(c.width);
    ScopedSdkViewport sdk(c.width, c.height);
    ScreenTestBed bed(c.width, c.height);
    MapBuilderView screen(&bed.host, &bed.session);
    EXPECT_EQ(screen.name(), "map_builder");
    EXPECT_TRUE(screen.tracking());
    const float w = static_cast<float>(c.width), h = static_cast<float>(c.height);
    EXPECT_TRUE(frame_is(screen.find_view("info_bg"), {0, h - c.bar, w, c.bar}));
    EXPECT_TRUE(frame_is(screen.find_view("step1"), {c.step_x, c.step_y, c.step_w, c.step_h}));
    EXPECT_TRUE(frame_is(screen.find_view("step2"), {c.step_x, c.step_y, c.step_w, c.step_h}));
    EXPECT_EQ(screen.find_view("step1")->texture_rect().w, 510);
    EXPECT_EQ(screen.find_view("step2")->texture_rect().y, 613);
    EXPECT_TRUE(screen.find_view("step1")->is_visible());
    EXPECT_FALSE(screen.find_view("step2")->is_visible());
    EXPECT_EQ(screen.pizza(), screen.find_view("pizza"));
    EXPECT_TRUE(frame_is(screen.pizza(), {c.disc_x, c.disc_y, c.disc_side, c.disc_side}));
    EXPECT_FALSE(screen.pizza()->is_visible());
    // The disc's background is its own child, so its frame is relative to the disc.
    QbView* background = screen.find_view("QbPizza background");
    EXPECT_TRUE(frame_is(background, {0, 0, c.disc_side, c.disc_side}));
    EXPECT_EQ(background->texture_rect().w, 374);
    EXPECT_EQ(background->texture_rect().h, 374);

    // The SDK has no map yet: no key frames, and a plane that is not horizontal, so the disc
    // shows its lower half.
    screen.on_tracking_found();
    bed.frame(screen, 1.0 / 32);
    bed.frame(screen, 1.0 / 32);
    const float half = c.disc_side / 2;
    EXPECT_TRUE(frame_is(background, {0, half, c.disc_side, half}));
    // The texture window starts half of the 374-pixel picture lower, matching the lower half shown
    // on screen.
    EXPECT_EQ(background->texture_rect().y, 613 + 187);
    EXPECT_EQ(background->texture_rect().h, 187);
    EXPECT_EQ(screen.pizza()->filled_slices(), 0);
  }
}

// A 640 x 960 screen whose key frames, map progress and plane the test sets.
class MapBuilderTest : public ::testing::Test {
 protected:
  // The SDK callbacks read the fixture's positions and progress, so a test can change them between
  // frames. The plane is always reported horizontal.
  MapBuilderTest() : bed(640, 960), ui3(gl::testing::map_builder_atlas()) {
    bed.host.ui3 = ui3;
    VexelCalls sdk;
    sdk.keyframe_positions = [this] { return positions; };
    sdk.is_main_plane_horizontal = [] { return true; };
    sdk.get_map_progress = [this] { return progress; };
    screen = std::make_unique<MapBuilderView>(&bed.host, &bed.session, sdk);
    // A zero-length frame draws the initial layout before any pixel is checked.
    bed.frame(*screen, 0);
  }
  ~MapBuilderTest() override {
    screen.reset();
    glDeleteTextures(1, &ui3);
  }

  void frame(double seconds = 1.0 / 32) { bed.frame(*screen, seconds); }
  void expect_pixel(int x, int y, const Pixel& want) {
    EXPECT_TRUE(gl::testing::pixel_at(bed.scene, x, y, want));
  }
  // Three key frames towards each of the first n slices.
  void white_slices(int n) {
    positions.clear();
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < 3; ++i) {
        // Slice j gets the direction at j * 30 degrees; for example, j = 2 gives (0.5, 0, 0.866).
        const double a = j * 3.14159265358979323846 / 6;
        positions.push_back({std::cos(a), 0, std::sin(a)});
      }
    }
  }
  // The second instruction has taken the first one's place.
  void expect_second_step() {
    EXPECT_TRUE(screen->second_step_shown());
    // Eight frames of 1/32 s make 0.25 s, longer than the 0.2 s fade.
    for (int i = 0; i < 8; ++i) frame();
    EXPECT_FALSE(screen->find_view("step1")->is_visible());
    EXPECT_TRUE(screen->find_view("step2")->is_visible());
    EXPECT_FALSE(screen->find_view("step2")->fading());
    expect_pixel(320, 874, kAtlasYellow);
  }

  ScreenTestBed bed;
  GLuint ui3;
  std::vector<KeyframePosition> positions;
  float progress = 0;
  std::unique_ptr<MapBuilderView> screen;
};

TEST_F(MapBuilderTest, TheDiscFadesInWhileTrackingAndOutWhenLost) {
  // Before tracking, the bar shows the first instruction and the middle is empty.
  expect_pixel(320, 874, kAtlasRed);
  expect_pixel(320, 400, kCleared);
  screen->on_tracking_found();
  EXPECT_TRUE(screen->tracking());
  frame(0.1);
  // Halfway through the 0.2 s fade, the disc's blue is about half of 255.
  EXPECT_NEAR(bed.scene.pixel(320, 400)[2], 128, 3);
  frame(0.1);
  frame();
  expect_pixel(320, 400, kAtlasBlue);

  screen->on_tracking_lost();
  EXPECT_FALSE(screen->tracking());
  EXPECT_TRUE(screen->pizza()->is_visible());
  // The 0.2 s fade-out is 6.4 frames of 1/32 s, so up to 8 frames are allowed.
  const int frames = bed.frames_until(*screen, [&] { return !screen->pizza()->is_visible(); });
  EXPECT_LE(frames, 8);
  frame();
  expect_pixel(320, 400, kCleared);
  expect_pixel(320, 874, kAtlasRed);
}

TEST_F(MapBuilderTest, TheSecondInstructionComesAfterMoreThanFortySecondsOfTracking) {
  screen->on_tracking_found();
  frame(20);
  frame(10);
  screen->on_tracking_lost();
  frame(30);  // lost time does not count
  screen->on_tracking_found();
  frame(10);
  // Exactly 40 s is not more than 40, so the swap waits.
  EXPECT_EQ(screen->tracked_seconds(), 40);
  EXPECT_FALSE(screen->second_step_shown());
  expect_pixel(320, 874, kAtlasRed);
  // 40.5 s passes the limit.
  frame(0.5);
  expect_second_step();
}

TEST_F(MapBuilderTest, TheSecondInstructionComesAtTheFifthWhiteSlice) {
  screen->on_tracking_found();
  white_slices(4);
  for (int i = 0; i < 4; ++i) frame();
  // Four slices stay below the five needed.
  EXPECT_EQ(screen->pizza()->filled_slices(), 4);
  EXPECT_FALSE(screen->second_step_shown());
  white_slices(5);
  frame();  // the disc counts the fifth while it draws, after the screen's check
  frame();
  expect_second_step();
  expect_pixel(320, 640, kAtlasWhite);
}

TEST_F(MapBuilderTest, TheSecondInstructionComesOnceWhenTheMapIsMostlyBuilt) {
  // The progress limit is strict, so 0.7 does not trigger the swap but 0.71 does.
  progress = 0.7f;
  frame();
  EXPECT_FALSE(screen->second_step_shown());
  progress = 0.71f;
  frame();
  expect_second_step();
  // Later triggers change nothing.
  screen->on_tracking_lost();
  screen->on_tracking_found();
  white_slices(6);
  // This passes the 40 s limit and the slice limit, yet the latch keeps the bar unchanged.
  frame(41);
  frame();
  EXPECT_FALSE(screen->find_view("step1")->is_visible());
  EXPECT_FALSE(screen->find_view("step2")->fading());
  expect_pixel(320, 874, kAtlasYellow);
}

}  // namespace
