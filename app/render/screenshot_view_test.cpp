// test-labels: gl
#include "app/render/screenshot_view.h"

#include <gtest/gtest.h>

#include "app/render/testing/overlay_scene.h"

namespace {

using gl::testing::FakeScreenSession;
using gl::testing::FakeUIHost;
using gl::testing::ScreenTestBed;

// The capture button's centre on a 320 x 480 viewport.
constexpr float kButtonX = 160, kButtonY = 456;

// The widget's 640 x 960 frame matches FakeUIHost's default viewport. Losing tracking must leave
// capture enabled and the button visible.
TEST(ScreenshotView, CaptureIsUsableFromTheStartWithTheAddHintWhateverTheTracking) {
  FakeUIHost host;
  FakeScreenSession session;
  ScreenshotView screen(&host, &session);
  EXPECT_EQ(screen.name(), "screenshot_view");
  ASSERT_EQ(screen.children().size(), 1u);
  EXPECT_EQ(screen.children()[0], screen.capture_view());
  EXPECT_EQ(screen.capture_view()->name(), "screenshot_view");
  EXPECT_EQ(screen.capture_view()->frame().w, 640);
  EXPECT_EQ(screen.capture_view()->frame().h, 960);
  EXPECT_TRUE(screen.capture_view()->capture_enabled());
  EXPECT_TRUE(screen.find_view("hint_add")->is_visible());
  EXPECT_FALSE(screen.find_view("hint_share")->is_visible());
  screen.on_tracking_lost();
  EXPECT_TRUE(screen.capture_view()->capture_enabled());
  EXPECT_TRUE(screen.find_view("btn_capture_snapshot")->is_visible());
}

TEST(ScreenshotView, HeightLeavesRoomForTheFooterAndTheSessionsBars) {
  struct Case {
    int width, height, want;
  };
  // A 320-wide viewport loses 93 points: 480 - 93 = 387. Every other width loses 142: 1136 - 142 =
  // 994 and 1334 - 142 = 1192.
  for (const Case& c : {Case{320, 480, 387}, Case{640, 1136, 994}, Case{750, 1334, 1192}}) {
    FakeUIHost host;
    host.width = c.width;
    host.height = c.height;
    FakeScreenSession session;
    ScreenshotView screen(&host, &session);
    EXPECT_EQ(screen.height(), c.want) << c.width;
  }
}

TEST(ScreenshotView, EachPressAsksForANumberedScreenshotAfterAFlashOfAboutFourTenths) {
  ScreenTestBed bed(320, 480);
  ScreenshotView screen(&bed.host, &bed.session);
  bed.frame(screen, 0);
  // Touch start makes no request; the check below shows the single request made once the touch
  // ends.
  EXPECT_FALSE(screen.touch_began(kButtonX, kButtonY));
  screen.touch_ended(kButtonX, kButtonY);
  // FakeScreenSession logs one "screenshot" entry for each request_screenshot call made by
  // on_capture_pressed.
  EXPECT_EQ(bed.session.requests, (std::vector<std::string>{"screenshot"}));
  EXPECT_TRUE(screen.capture_pending());

  // A second press during the flash is ignored.
  bed.frame(screen, 1.0 / 32);
  screen.touch_began(kButtonX, kButtonY);
  screen.touch_ended(kButtonX, kButtonY);
  EXPECT_EQ(bed.session.requests.size(), 1u);

  // 0.1 s in and 0.3 s out, seen a few frames late: the flash reports done one frame after it
  // has vanished, and the screen hears of it in the next.
  const int frames =
      1 + bed.frames_until(screen, [&] { return !screen.capture_view()->flash_running(); });
  // A 0.1 s fade-in plus a 0.3 s fade-out is 0.4 s, which is 12.8 frames at 32 per second. So
  // frames must lie between 13 and 17, since 0.4 × 32 + 5 = 17.8.
  EXPECT_GE(frames / 32.0, 0.4);
  EXPECT_LE(frames / 32.0, 0.4 + 5 / 32.0);

  bed.frame(screen, 1.0 / 32);
  EXPECT_TRUE(screen.capture_pending());
  // Fulfilling the promise makes the future ready, and the next update's take_ready clears the
  // pending flag.
  bed.session.promises[0].set_value("/tmp/screenshot0_with_content.jpg");
  bed.frame(screen, 1.0 / 32);
  EXPECT_FALSE(screen.capture_pending());
  // The screen never shares the screenshot itself; it only waits for it.
  EXPECT_TRUE(bed.host.shares.empty());

  // With the earlier request finished, a press makes a new request again.
  screen.touch_began(kButtonX, kButtonY);
  screen.touch_ended(kButtonX, kButtonY);
  EXPECT_EQ(bed.session.requests.size(), 2u);
  EXPECT_TRUE(screen.capture_pending());
}

}  // namespace
