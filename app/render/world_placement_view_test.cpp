// test-labels: gl
#include "app/render/world_placement_view.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/render/testing/overlay_scene.h"

namespace {

using gl::testing::overlay_atlas;
using gl::testing::ScreenTestBed;

// A 320 x 480 viewport (layout scale 1): where the views land.
constexpr float kHorizontalX = 189, kVerticalX = 272, kInsetX = 30, kNormalX = 91, kButtonY = 81;
// Inside the caption, which covers x 17 to 32 and y 173 to 329 at scale 1.
constexpr float kCaptionX = 24, kCaptionY = 250;  // on "v_slider_text"
// The slider covers x 5 to 45 and y 111 to 391; y 130 lies above the caption's top at 173.
constexpr float kSliderX = 25, kSliderY = 130;    // on the slider above its caption
// Bottom centre, where the capture widget sits.
constexpr float kCaptureX = 160, kCaptureY = 456;

// The screen on a test bed whose atlases make its parts tell apart: the placement bars' patch
// of "ui2" blue, the buttons of "ui3" white, the instruction bar grey, the capture widget as
// the bed has it.
class Placement : public ::testing::Test {
 protected:
  // The default 320 x 480 viewport gives the screen layout scale 1.
  explicit Placement(int width = 320, int height = 480)
      : bed(width, height),
        ui2(overlay_atlas({{0, 0, 48, 48, {0, 0, 255, 255}}})),
        ui3(overlay_atlas({{0, 318, 8, 194, {128, 128, 128, 255}},
                           {20, 398, 6, 116, {0, 255, 0, 255}},
                           {93, 340, 204, 84, {255, 0, 0, 255}},
                           {510, 798, 182, 72, {0, 0, 255, 255}},
                           {0, 560, 540, 40, {255, 255, 255, 255}}})) {
    // The host hands these atlases to the screen as its ui2 and ui3 textures.
    bed.host.ui2 = ui2;
    bed.host.ui3 = ui3;
  }
  // The screen goes first because its images draw from these textures.
  ~Placement() override {
    screen.reset();
    glDeleteTextures(1, &ui2);
    glDeleteTextures(1, &ui3);
  }

  WorldPlacementView& make(bool on_image_target, bool main_plane_horizontal) {
    screen = std::make_unique<WorldPlacementView>(&bed.host, &bed.session, on_image_target,
                                                  main_plane_horizontal);
    // A zero-length frame moves no animation.
    bed.frame(*screen, 0);  // lays the parent origins down for hit testing
    return *screen;
  }
  // Long enough for every fade and the bar's slide to end.
  void settle() {
    // 24 frames of 1/32 s make 0.75 s, longer than the 0.5 s slide and the 0.15 s fade out.
    for (int i = 0; i < 24; ++i) bed.frame(*screen, 1.0 / 32);
  }
  // Beginning and ending on the same view is what counts as a tap and reaches on_child_tapped.
  void tap(float x, float y) {
    screen->touch_began(x, y);
    screen->touch_ended(x, y);
  }
  bool visible(const char* name) { return screen->find_view(name)->is_visible(); }
  float alpha(const char* name) { return screen->find_view(name)->alpha(); }
  std::array<int, 4> pixel(float x, float y) {
    // Coordinates are truncated to whole pixels.
    return bed.scene.pixel(static_cast<int>(x), static_cast<int>(y));
  }

  ScreenTestBed bed;
  GLuint ui2, ui3;
  std::unique_ptr<WorldPlacementView> screen;
};

TEST_F(Placement, StartsFromWhatTheCreationStandsOn) {
  struct Case {
    const char* what;
    bool on_target, horizontal_plane;
    bool rotation_panel, position_panel, slider, inset;
  };
  // Floor: no panel. Wall: the orientation panel only. Image target: both panels, the slider and
  // inset size.
  const Case cases[] = {
      {"floor", false, true, false, false, false, false},
      {"wall", false, false, true, false, false, false},
      {"image target", true, false, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh session for each case, so the counters reflect only this screen.
    bed.session = {};
    WorldPlacementView& s = make(c.on_target, c.horizontal_plane);
    settle();
    EXPECT_EQ(s.name(), "world_placement");
    EXPECT_TRUE(visible("placement"));
    EXPECT_EQ(visible("rotation_view"), c.rotation_panel);
    EXPECT_EQ(visible("position_view"), c.position_panel);
    EXPECT_EQ(visible("posrot_bg"), c.rotation_panel || c.position_panel);
    EXPECT_EQ(visible("vertical_slider"), c.slider);
    EXPECT_EQ(bed.session.inset, c.inset);
    // Orientation is 0 in every case because both starting paths end on "horizontal".
    EXPECT_EQ(bed.session.orientation, 0);
    EXPECT_GT(bed.session.transform_resets, 0);
    EXPECT_EQ(s.orientation_name(), "horizontal");
    EXPECT_EQ(alpha("btn_horizontal"), 1);
    EXPECT_EQ(alpha("btn_vertical"), 0.5f);
    EXPECT_EQ(alpha("btn_inset"), c.inset ? 1 : 0.5f);
    EXPECT_EQ(alpha("btn_normal"), c.inset ? 0.5f : 1);
    // The top bar shows blue behind the panels, the slider a paler blue, both or nothing.
    EXPECT_EQ(pixel(140, 100)[2] > 0, c.rotation_panel);
    EXPECT_EQ(pixel(kSliderX, kSliderY)[2] > 0, c.slider);
    if (c.slider) {
      EXPECT_NEAR(pixel(kSliderX, kSliderY)[2], 255 * 0.7, 3);  // the image's alpha scale
    }
  }
}

TEST_F(Placement, WithoutAnAnswerFromTheSdkTheFloorCountsAsAWall) {
  // No SDK instance here: the main plane is not known to be horizontal.
  screen = std::make_unique<WorldPlacementView>(&bed.host, &bed.session, false);
  settle();
  EXPECT_TRUE(visible("rotation_view"));
  EXPECT_FALSE(visible("position_view"));
}

// The expected values trace the constructor at scales 1 and 2. For example, the info bar y is 960
// - 98 - 194 = 668, and the height before the bar hides is 960 - (266 + 44) = 650 at scale 2.
TEST_F(Placement, LayoutFollowsTheViewport) {
  struct Case {
    int width, height;
    QbRect info, slider, caption;
    int height_before, height_after;
  };
  const Case cases[] = {
      {320, 480, {0, 334, 320, 97}, {5, 111, 40, 280}, {12, 62, 15, 156}, 303, 387},
      {640, 960, {0, 668, 640, 194}, {20, 178, 80, 604}, {25, 146, 30, 312}, 650, 818},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    bed.host.width = c.width;
    bed.host.height = c.height;
    // Built without a frame: these frames are set in the constructor, before any layout pass.
    WorldPlacementView s(&bed.host, &bed.session, false, true);
    auto expect_frame = [&](const char* name, const QbRect& want) {
      const QbRect got = s.find_view(name)->frame();
      EXPECT_EQ(got.x, want.x) << name;
      EXPECT_EQ(got.y, want.y) << name;
      EXPECT_EQ(got.w, want.w) << name;
      EXPECT_EQ(got.h, want.h) << name;
    };
    expect_frame("info_bg", c.info);
    expect_frame("vertical_slider", c.slider);
    expect_frame("v_slider_text", c.caption);
    const int sc = c.width == 320 ? 1 : 2;
    expect_frame("rotation_view", {float(c.width - 170 * sc), float(10 * sc), float(160 * sc),
                                   float(37 * sc)});
    expect_frame("btn_vertical", {float(89 * sc), float(20 * sc), float(67 * sc), float(15 * sc)});
    expect_frame("place_info", {(c.width - 255.0f * sc) / 2, float(20 * sc), float(255 * sc),
                                float(68 * sc)});
    EXPECT_EQ(s.height(), c.height_before);
    // Any gesture hides the bar; the height grows by 84 at 320 wide and by 168 at 640.
    s.on_pinch(1.2f, false);
    EXPECT_EQ(s.height(), c.height_after);
  }
}

TEST_F(Placement, ButtonsChangeOrientationAndSize) {
  make(false, false);  // a wall: the orientation panel shows
  settle();
  // Baseline, since the constructor has already reset the transform.
  const int resets = bed.session.transform_resets;
  tap(kVerticalX, kButtonY);
  EXPECT_EQ(bed.session.orientation, 1);
  // Exactly one reset per tap.
  EXPECT_EQ(bed.session.transform_resets, resets + 1);
  EXPECT_EQ(screen->orientation_name(), "vertical");
  EXPECT_EQ(alpha("btn_vertical"), 1);
  EXPECT_EQ(alpha("btn_horizontal"), 0.5f);
  settle();
  EXPECT_TRUE(visible("vertical_slider"));
  // The chosen button is drawn at full strength, the other at half over the blue bar.
  EXPECT_EQ(pixel(kVerticalX, kButtonY)[0], 255);
  // Half of the white button's red over the bar's zero red gives about 128.
  EXPECT_NEAR(pixel(kHorizontalX, kButtonY)[0], 128, 2);

  tap(kHorizontalX, kButtonY);
  EXPECT_EQ(bed.session.orientation, 0);
  EXPECT_EQ(bed.session.transform_resets, resets + 2);
  settle();
  // Panel taps pass slider true, so switching back to horizontal does not hide the slider.
  EXPECT_TRUE(visible("vertical_slider"));  // kept by a tap on the panel

  // A touch that begins on one button and ends on the other chooses nothing.
  screen->touch_began(kVerticalX, kButtonY);
  screen->touch_ended(kHorizontalX, kButtonY);
  // A tap on empty space reaches no button.
  tap(160, 300);  // empty space
  EXPECT_EQ(bed.session.orientation, 0);
  EXPECT_EQ(bed.session.transform_resets, resets + 2);
}

TEST_F(Placement, OnAnImageTargetNormalSizeStandsTheCreationUpAndHidesTheOrientation) {
  make(true, false);
  settle();
  // Orientation 1 after tapping vertical.
  tap(kVerticalX, kButtonY);
  EXPECT_EQ(bed.session.orientation, 1);

  // Normal size returns the orientation to horizontal and fades the rotation panel out.
  tap(kNormalX, kButtonY);
  EXPECT_FALSE(bed.session.inset);
  EXPECT_EQ(bed.session.orientation, 0);
  EXPECT_EQ(screen->orientation_name(), "horizontal");
  EXPECT_EQ(alpha("btn_normal"), 1);
  EXPECT_EQ(alpha("btn_inset"), 0.5f);
  settle();
  EXPECT_FALSE(visible("rotation_view"));
  EXPECT_FALSE(visible("vertical_slider"));
  EXPECT_TRUE(visible("position_view"));

  // Inset re-shows the rotation panel with the stored "horizontal", slider included.
  tap(kInsetX, kButtonY);
  EXPECT_TRUE(bed.session.inset);
  settle();
  EXPECT_TRUE(visible("rotation_view"));
  EXPECT_TRUE(visible("vertical_slider"));
}

TEST_F(Placement, OnAMapNormalSizeFadesTheSliderAgain) {
  make(false, false);
  settle();
  tap(kVerticalX, kButtonY);
  settle();
  ASSERT_TRUE(visible("vertical_slider"));
  screen->set_inset_mode("normal");
  settle();
  EXPECT_FALSE(visible("vertical_slider"));
  EXPECT_TRUE(visible("rotation_view"));  // only an image target hides it
  EXPECT_EQ(bed.session.orientation, 0);

  const int resets = bed.session.transform_resets;
  // An unknown size name resets nothing.
  screen->set_inset_mode("bigger");
  EXPECT_EQ(bed.session.transform_resets, resets);
}

TEST_F(Placement, ATouchOnTheSliderOrItsCaptionDragsTheCreation) {
  make(false, true);  // a floor: the slider is hidden
  screen->touch_began(kSliderX, kSliderY);
  // A hidden slider is not hit, so the flag stays false.
  EXPECT_FALSE(bed.host.slider_drag);
  screen->touch_ended(kSliderX, kSliderY);

  screen->show_vertical_slider(true);
  settle();
  struct Case {
    float x, y;
    bool drag;
  };
  const Case cases[] = {{kCaptionX, kCaptionY, true},
                        {160, 300, false},
                        {kSliderX, kSliderY, true},
                        {kCaptureX, kCaptureY, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
    // Set to the opposite value first, so each case proves the flag was written.
    bed.host.slider_drag = !c.drag;
    screen->touch_began(c.x, c.y);
    EXPECT_EQ(bed.host.slider_drag, c.drag);
    screen->touch_ended(c.x, c.y);
  }
}

TEST_F(Placement, TheFirstGestureSlidesTheInstructionBarAwayOnce) {
  struct Case {
    const char* what;
    void (*gesture)(WorldPlacementView&);
  };
  const Case cases[] = {
      {"rotation", [](WorldPlacementView& s) { s.on_rotation(0.3f, false); }},
      {"pinch", [](WorldPlacementView& s) { s.on_pinch(1.5f, true); }},
      {"pan", [](WorldPlacementView& s) { s.on_pan(10, 20, 3, 4, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorldPlacementView& s = make(false, true);
    // y 360 lies inside the bar, which covers 334 to 431.
    EXPECT_EQ(pixel(160, 360)[0], 128);  // the grey bar
    c.gesture(s);
    EXPECT_TRUE(s.info_hidden());
    // About half way after a quarter of a second; the frame moves only at the end.
    for (int i = 0; i < 8; ++i) bed.frame(s, 1.0 / 32);
    // The frame still holds its start; only the drawn position has moved.
    EXPECT_EQ(s.find_view("info_bg")->frame().y, 334);
    // About 48 pixels down after a quarter second, so the bar's grey now reaches 408.
    EXPECT_EQ(pixel(160, 360 + 48)[0], 128);
    // The bar's old spot is uncovered.
    EXPECT_EQ(pixel(160, 360)[0], 0);
    settle();
    EXPECT_EQ(s.find_view("info_bg")->frame().y, 334 + 97);
    EXPECT_TRUE(visible("info_bg"));
    // Later gestures return early and leave the bar where it is.
    c.gesture(s);
    c.gesture(s);
    settle();
    EXPECT_EQ(s.find_view("info_bg")->frame().y, 334 + 97);
    // Bar gone: 480 - (0.5 x 98) - 44.
    EXPECT_EQ(s.height(), 480 - 49 - 44);
  }
}

TEST_F(Placement, CapturesOnlyWhileTrackingAndSharesOnceTheFlashIsOverAndTheFileWritten) {
  make(false, true);
  auto press = [&] { tap(kCaptureX, kCaptureY); };
  auto run_flash = [&] {
    return bed.frames_until(*screen, [&] { return !screen->capture_view()->flash_running(); });
  };
  screen->on_tracking_lost();
  EXPECT_FALSE(screen->tracking());
  EXPECT_FALSE(visible("btn_capture_snapshot"));
  EXPECT_FALSE(visible("hint_share"));
  // Capture is disabled while tracking is lost, so no request is made.
  press();
  EXPECT_TRUE(bed.session.requests.empty());

  screen->on_tracking_found();
  EXPECT_TRUE(screen->tracking());
  EXPECT_TRUE(visible("hint_share"));
  press();
  ASSERT_EQ(bed.session.requests, (std::vector<std::string>{"share"}));
  // The file is ready before the flash ends, but the share still waits for the flash.
  bed.session.promises[0].set_value("/tmp/share_screenshot.jpg");
  // 0.1 s in and 0.5 s out, noticed within a few frames.
  const double flash_seconds = run_flash() / 32.0;
  EXPECT_GE(flash_seconds, 0.6);
  EXPECT_LE(flash_seconds, 0.6 + 5 / 32.0);
  // The flash has ended, but the share happens only in the next update.
  EXPECT_TRUE(bed.host.shares.empty());
  bed.frame(*screen, 1.0 / 32);
  ASSERT_EQ(bed.host.shares.size(), 1u);
  EXPECT_EQ(bed.host.shares[0].uri, "");
  EXPECT_EQ(bed.host.shares[0].path, "/tmp/share_screenshot.jpg");
  EXPECT_EQ(bed.host.shares[0].text, "Cool Blockterra world placed in reality!");

  // A slow file is shared in the first frame it is ready.
  press();
  ASSERT_EQ(bed.session.promises.size(), 2u);
  run_flash();
  // Four frames after the flash with no file: still nothing shared.
  for (int i = 0; i < 4; ++i) bed.frame(*screen, 1.0 / 32);
  EXPECT_EQ(bed.host.shares.size(), 1u);
  EXPECT_TRUE(screen->share_pending());
  bed.session.promises[1].set_value("/tmp/second.jpg");
  // The first frame after the file is ready shares it and clears the pending state.
  bed.frame(*screen, 1.0 / 32);
  ASSERT_EQ(bed.host.shares.size(), 2u);
  EXPECT_EQ(bed.host.shares[1].path, "/tmp/second.jpg");
  EXPECT_FALSE(screen->share_pending());
}

}  // namespace
